/*
 * Keeps the latest count and draws it at the next showProgress call, so update alone shows
 * nothing.
 */
#include "counting_monitor.hpp"

#include "platform/host.hpp"

#include <utility>

namespace calyndra::cli {

CountingMonitor::CountingMonitor(const std::string& command, std::string label)
    : host_(command),
      label_(std::move(label)) {}

void CountingMonitor::update(std::size_t done, std::size_t total) {
    done_ = done;
    total_ = total;
}

void CountingMonitor::showProgress(const numerics::Progress&) {
    // With no current host the count is not drawn.
    if (platform::Host* host = platform::currentHost()) {
        host->showProgress(label_, done_, total_);
    }
}

}  // namespace calyndra::cli
