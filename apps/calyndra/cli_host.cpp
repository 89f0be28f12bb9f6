/*
 * Passes status texts to the console only in verbose mode, but bootstrap progress in either mode.
 */
#include "cli_host.hpp"

namespace calyndra::cli {

void CliHost::setStatusBar(const std::string& text) {
    if (verbose_) {
        console_.writeLine("calyndra: status: " + text);
    }
}

void CliHost::reportProgress(std::uint64_t done, std::uint64_t total) {
    console_.showProgress("bootstrap", done, total);
}

}  // namespace calyndra::cli
