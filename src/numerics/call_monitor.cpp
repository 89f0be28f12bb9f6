#include "numerics/call_monitor.hpp"

#include <atomic>
#include <mutex>
#include <thread>

namespace calyndra::numerics {

namespace {

using Clock = std::chrono::steady_clock;

struct MonitorState {
    // Set last when a monitor is installed (release) and first when it goes, so that a
    // thread that sees it active also sees the fields below as the installer wrote them.
    std::atomic<bool> active{false};
    std::atomic<bool> cancelled{false};
    CallMonitor* monitor = nullptr;
    std::thread::id owner;
    Clock::time_point start;
    std::chrono::milliseconds progressDelay{0};
    // Owner thread only.
    Clock::time_point lastPoll;
    bool shown = false;

    std::mutex mutex;  // guards the two below, written by any thread
    Progress latest;
    bool fresh = false;
};

MonitorState& monitorState() {
    static MonitorState state;
    return state;
}

bool onOwnerThread(const MonitorState& state) { return std::this_thread::get_id() == state.owner; }

// The owner thread's poll, at most every kPollInterval: the abort query, then the newest
// progress once the call has run long enough for it to be worth showing.
void poll(MonitorState& state) noexcept {
    const Clock::time_point now = Clock::now();
    if (now - state.lastPoll < MonitoredCall::kPollInterval) {
        return;
    }
    state.lastPoll = now;
    if (!state.cancelled.load(std::memory_order_relaxed)) {
        try {
            if (state.monitor->cancelRequested()) {
                state.cancelled.store(true, std::memory_order_relaxed);
            }
        } catch (...) {
        }
    }
    if (now - state.start < state.progressDelay) {
        return;
    }
    Progress progress;
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.fresh) {
            return;
        }
        progress = state.latest;
        state.fresh = false;
    }
    try {
        state.shown = true;
        state.monitor->showProgress(progress);
    } catch (...) {
    }
}

}  // namespace

const char* CancelledError::what() const noexcept { return "The calculation was cancelled"; }

std::string describe(const Progress& progress) {
    std::string text = progress.stage;
    if (progress.memory >= 0) {
        text += ", memory " + std::to_string(progress.memory);
    }
    return text;
}

MonitoredCall::MonitoredCall(CallMonitor& monitor, std::chrono::milliseconds progressDelay) {
    MonitorState& state = monitorState();
    if (state.active.load(std::memory_order_acquire)) {
        return;
    }
    installed_ = true;
    state.monitor = &monitor;
    state.owner = std::this_thread::get_id();
    state.start = Clock::now();
    state.progressDelay = progressDelay;
    // The first checkpoint polls at once, so a stop asked before the call began is seen
    // before any work.
    state.lastPoll = state.start - kPollInterval;
    state.shown = false;
    state.cancelled.store(false, std::memory_order_relaxed);
    {
        const std::lock_guard<std::mutex> lock(state.mutex);
        state.latest = Progress{};
        state.fresh = false;
    }
    state.active.store(true, std::memory_order_release);
}

MonitoredCall::~MonitoredCall() {
    if (!installed_) {
        return;
    }
    MonitorState& state = monitorState();
    state.active.store(false, std::memory_order_release);
    if (state.shown) {
        try {
            state.monitor->endProgress();
        } catch (...) {
        }
    }
    state.monitor = nullptr;
    state.cancelled.store(false, std::memory_order_relaxed);
}

bool pollCancellation() noexcept {
    MonitorState& state = monitorState();
    if (!state.active.load(std::memory_order_acquire)) {
        return false;
    }
    if (onOwnerThread(state)) {
        poll(state);
    }
    return state.cancelled.load(std::memory_order_relaxed);
}

void checkpoint() {
    if (pollCancellation()) {
        throw CancelledError();
    }
}

void reportProgress(const Progress& progress) noexcept {
    MonitorState& state = monitorState();
    if (!state.active.load(std::memory_order_acquire)) {
        return;
    }
    const std::lock_guard<std::mutex> lock(state.mutex);
    state.latest = progress;
    state.fresh = true;
}

}  // namespace calyndra::numerics
