/*
 * Passes status bar text to the console, only when verbose.
 */
#include "sheet/cli_host.hpp"

namespace calyndra::cli {

void CliHost::setStatusBar(const std::string& text) {
    if (verbose_) {
        console_.writeLine("calyndra: status: " + text);
    }
}

}  // namespace calyndra::cli
