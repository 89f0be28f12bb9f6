// Cooperative cancellation and progress of long computations. A front end installs a
// CallMonitor for one call (MonitoredCall); the fitting loops call checkpoint() and
// reportProgress() from any thread. Only the thread that installed the monitor ever talks
// to it, because a spreadsheet answers its abort query and takes status-bar text on its
// calculation thread alone; worker threads see a cancellation through a flag that thread sets.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

namespace calyndra::numerics {

// Thrown by checkpoint() once the host asked to stop. Deliberately not a std::runtime_error:
// the fits treat those as a failed start or replicate and carry on, a cancellation must not be.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override;
};

// Where a long call is. `stage` is a static text ("fitting", "global fit", "bounds",
// "bootstrap"); `memory` the memory level at work, or -1 where none applies; `done` of
// `total` steps when the stage counts them (total 0 otherwise).
struct Progress {
    const char* stage = "";
    int memory = -1;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
};

// "global fit, memory 1" or "bounds": the stage and its memory level, without the counts.
std::string describe(const Progress& progress);

class CallMonitor {
public:
    virtual ~CallMonitor() = default;
    // Whether the user asked to stop. Called on the installing thread only, at most every
    // MonitoredCall::kPollInterval while the call computes.
    virtual bool cancelRequested() = 0;
    // The newest progress, once the call has run for the scope's progress delay and then
    // whenever it changes (no more often than the poll). Installing thread only.
    virtual void showProgress(const Progress& progress) = 0;
    // After the call, only if showProgress was called: take the display down again.
    virtual void endProgress() = 0;
};

// Installs a monitor for its lifetime on the constructing thread. One at a time: a nested
// scope (a worksheet function called by another front end's monitored call) leaves the
// outer one in charge and does nothing. Failures of the monitor's own calls are ignored:
// a host that cannot answer never stops or breaks the computation.
class MonitoredCall {
public:
    static constexpr std::chrono::milliseconds kPollInterval{50};
    static constexpr std::chrono::milliseconds kProgressDelay{1000};

    // `progressDelay`: how long the call runs before progress is shown (tests shorten it).
    explicit MonitoredCall(CallMonitor& monitor, std::chrono::milliseconds progressDelay = kProgressDelay);
    ~MonitoredCall();
    MonitoredCall(const MonitoredCall&) = delete;
    MonitoredCall& operator=(const MonitoredCall&) = delete;

private:
    bool installed_ = false;
};

// Throws CancelledError if the call was cancelled; on the installing thread it also polls
// the monitor, at the first checkpoint of the call and then whenever kPollInterval has passed. Costs one atomic load when nothing is installed.
void checkpoint();

// Polls like checkpoint() but never throws: for a thread that waits on workers and must
// not leave them running. True once the call is cancelled.
bool pollCancellation() noexcept;

// Records where the call is; any thread. The installing thread shows it at its next poll.
void reportProgress(const Progress& progress) noexcept;

}  // namespace calyndra::numerics
