/*
 * Keeps counts that worker threads raise and a poll draws. Reports store numbers only; drawing
 * happens in showProgress, which reads whatever the counts are at that moment. Each count is
 * atomic by itself, not the four together, so a redraw may mix neighbouring reports.
 */
#include "run/counting_monitor.hpp"

#include "platform/host.hpp"

#include <utility>

namespace calyndra::cli {

namespace {

void raise(std::atomic<std::uint64_t>& count, std::uint64_t value) {
    std::uint64_t seen = count.load();
    // A failed exchange reloads seen, so the loop ends once the value is stored or another thread
    // has stored one at least as large.
    while (seen < value && !count.compare_exchange_weak(seen, value)) {
    }
}

}  // namespace

CountingMonitor::CountingMonitor(const std::string& command, std::string label)
    : host_(command),
      label_(std::move(label)) {}

void CountingMonitor::update(std::size_t done, std::size_t total) {
    // Plain stores, unlike advance: a smaller count replaces a larger one, so counting can start
    // again.
    done_ = done;
    total_ = total;
}

void CountingMonitor::advance(std::size_t done, std::size_t total, std::uint64_t runsDone, std::uint64_t runs) {
    raise(done_, done);
    raise(total_, total);
    raise(runsDone_, runsDone);
    raise(runsTotal_, runs);
}

void CountingMonitor::showProgress(const numerics::Progress&) {
    platform::Host* host = platform::currentHost();
    if (host == nullptr) {
        return;
    }
    const std::uint64_t runs = runsTotal_.load();
    // Without runs, as when only update is used, the bar follows the fits; otherwise the fits move
    // into the text and the bar follows the runs.
    if (runs == 0) {
        host->showProgress(label_, done_.load(), total_.load());
        return;
    }
    host->showProgress(label_ + ' ' + std::to_string(done_.load()) + '/' + std::to_string(total_.load()) + ", runs",
                       runsDone_.load(), runs);
}

}  // namespace calyndra::cli
