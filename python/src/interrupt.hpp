// Library calls from Python: the GIL released while they compute, and Ctrl-C in the
// interpreter turned into the library's cancellation (numerics::CallMonitor), so that a
// long fit stops at its next checkpoint and the call raises KeyboardInterrupt.
#pragma once

#include "numerics/call_monitor.hpp"

#include <pybind11/pybind11.h>

#include <optional>
#include <utility>

namespace calyndra::python {

// Asks the interpreter, with the GIL taken for the moment, whether a signal handler raised
// (Ctrl-C's raises KeyboardInterrupt); keeps that exception to raise when the call ends.
class InterruptMonitor final : public numerics::CallMonitor {
public:
    InterruptMonitor() = default;
    InterruptMonitor(const InterruptMonitor&) = delete;
    InterruptMonitor& operator=(const InterruptMonitor&) = delete;
    ~InterruptMonitor() override;

    bool cancelRequested() override;
    void showProgress(const numerics::Progress&) override {}
    void endProgress() override {}

    // With the GIL held: raises what the handler raised, or KeyboardInterrupt.
    [[noreturn]] void raise();

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* traceback_ = nullptr;
};

// Whether this is the interpreter's main thread, the only one its signal handlers run on.
bool onMainThread();

// Runs `work` with the GIL released. On the main thread a monitor watches for Ctrl-C (one
// call at a time per process: a call on another thread meanwhile runs unwatched).
template <typename Work>
auto releasedCall(Work&& work) -> decltype(work()) {
    InterruptMonitor monitor;
    const bool watched = onMainThread();
    try {
        pybind11::gil_scoped_release release;
        std::optional<numerics::MonitoredCall> scope;
        if (watched) {
            scope.emplace(monitor);
        }
        return std::forward<Work>(work)();
    } catch (const numerics::CancelledError&) {
        monitor.raise();
    }
}

}  // namespace calyndra::python
