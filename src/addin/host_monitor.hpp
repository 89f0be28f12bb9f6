// A long worksheet call as its host sees it: the host's abort query stops the fits, and
// after a second the host shows where the call is ("vantorelCSM: bootstrap, memory 1").
#pragma once

#include "addin/worksheet_error.hpp"
#include "numerics/call_monitor.hpp"
#include "platform/xlf_oper.hpp"

#include <string>
#include <utility>

namespace calyndra::addin {

// The current host (platform::currentHost) at each question; without one, nothing is
// ever cancelled or shown.
class HostMonitor final : public numerics::CallMonitor {
public:
    explicit HostMonitor(std::string functionName) : functionName_(std::move(functionName)) {}

    bool cancelRequested() override;
    void showProgress(const numerics::Progress& progress) override;
    void endProgress() override;

private:
    std::string functionName_;
};

// guardWorksheetCall with the host monitoring the call: a cancelled call shows
// "Error: The calculation was cancelled", and the host's progress display is taken down
// before the result is returned.
template <typename Body>
platform::XlfOper monitoredWorksheetCall(const std::string& functionName, Body&& body) {
    HostMonitor monitor(functionName);
    const numerics::MonitoredCall call(monitor);
    return guardWorksheetCall(std::forward<Body>(body));
}

}  // namespace calyndra::addin
