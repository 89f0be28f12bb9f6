// The progress of a command that runs many fits side by side: a count of what is done,
// whatever the fits report themselves (their own stages would only make the line flicker).
// Any report makes the poll redraw the count.
#pragma once

#include "addin/host_monitor.hpp"
#include "numerics/call_monitor.hpp"

#include <cstddef>
#include <string>

namespace calyndra::cli {

class CountingMonitor final : public numerics::CallMonitor {
public:
    // command: the name the host shows ("compare"); label: what is counted ("compare: backtest, fits").
    CountingMonitor(const std::string& command, std::string label);

    void update(std::size_t done, std::size_t total);
    void setLabel(std::string label) { label_ = std::move(label); }
    bool cancelRequested() override { return host_.cancelRequested(); }
    void showProgress(const numerics::Progress&) override;
    void endProgress() override { host_.endProgress(); }

private:
    addin::HostMonitor host_;
    std::string label_;
    std::size_t done_ = 0;
    std::size_t total_ = 0;
};

}  // namespace calyndra::cli
