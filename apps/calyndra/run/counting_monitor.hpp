// The progress of a command that runs many fits side by side: a count of what is done,
// whatever the fits report themselves (their own stages would only make the line flicker),
// and, where the fits count their runs within them too, the runs done ("fits 3/18, runs
// 154/420"), so that the line moves while long fits run. Any report makes the poll redraw
// the counts.
#pragma once

#include "addin/host_monitor.hpp"
#include "numerics/call_monitor.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace calyndra::cli {

class CountingMonitor final : public numerics::CallMonitor {
public:
    // command: the name the host shows ("compare"); label: what is counted ("compare: backtest, fits").
    CountingMonitor(const std::string& command, std::string label);

    // The count, as it is now (from any thread).
    void update(std::size_t done, std::size_t total);
    // The counts of fits and of the runs within them, from threads that report at once:
    // each count only grows here, so a report that arrives late leaves the newer counts shown.
    void advance(std::size_t done, std::size_t total, std::uint64_t runsDone, std::uint64_t runs);
    void setLabel(std::string label) { label_ = std::move(label); }
    bool cancelRequested() override { return host_.cancelRequested(); }
    void showProgress(const numerics::Progress&) override;
    void endProgress() override { host_.endProgress(); }

private:
    addin::HostMonitor host_;
    std::string label_;
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> runsDone_{0};
    std::atomic<std::uint64_t> runsTotal_{0};
};

}  // namespace calyndra::cli
