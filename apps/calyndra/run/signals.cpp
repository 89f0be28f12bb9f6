#include "run/signals.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace calyndra::cli {

namespace {

// 128 + SIGINT, as a shell reports a command that SIGINT ended.
constexpr int kInterruptedStatus = 130;
constexpr char kInterruptedLine[] = "calyndra: interrupted\n";
// On a terminal the line first erases the one the cursor is on: an open progress line,
// or the ^C the terminal echoed.
constexpr char kEraseTerminalLine[] = "\r\x1b[K";
constexpr int kHandledSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// The handlers read the registry; only lock-free atomics and plain characters may be
// shared with them.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

// A slot's path is written only while it is Filling, and read by a handler only while it
// is Armed.
enum SlotState : int { kFree, kFilling, kArmed };

struct Slot {
    std::atomic<int> state{kFree};
    char path[PATH_MAX] = {};
};

Slot registry[TemporaryFile::kMaxTemporaryFiles];
std::atomic<bool> interruptFlag{false};
std::atomic<bool> errorsOnTerminal{false};
std::atomic<int> runningComputations{0};

void removeTemporaryFiles() noexcept {
    for (Slot& slot : registry) {
        if (slot.state.load() == kArmed) {
            ::unlink(slot.path);
        }
    }
}

sigset_t handledSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kHandledSignals) {
        sigaddset(&set, signal);
    }
    return set;
}

// Only async-signal-safe calls from here on: unlink, sigaction, raise, write, _exit.
void onTerminatingSignal(int signal) {
    removeTemporaryFiles();
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signal, &defaultAction, nullptr);
    // Blocked while this handler runs; delivered, with the default action, as it returns.
    ::raise(signal);
}

void onInterrupt(int /*signal*/) {
    if (runningComputations.load() > 0 && !interruptFlag.exchange(true)) {
        return;  // the computation stops at its next poll
    }
    removeTemporaryFiles();
    if (errorsOnTerminal.load()) {
        [[maybe_unused]] const ssize_t erased =
            ::write(STDERR_FILENO, kEraseTerminalLine, sizeof kEraseTerminalLine - 1);
    }
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kInterruptedLine, sizeof kInterruptedLine - 1);
    ::_exit(kInterruptedStatus);
}

void install(int signal, void (*handler)(int)) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = handler;
    // One handler at a time per thread; a read or a wait that a flag-only SIGINT
    // interrupts goes on.
    action.sa_mask = handledSignals();
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
}

// The handled signals wait on this thread while it lives.
class SignalsHeld {
public:
    SignalsHeld() {
        const sigset_t held = handledSignals();
        ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
    }
    ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t previous_;
};

}  // namespace

void installSignalHandlers() {
    errorsOnTerminal.store(::isatty(STDERR_FILENO) == 1);
    install(SIGINT, onInterrupt);
    for (const int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
        install(signal, onTerminatingSignal);
    }
}

bool interruptRequested() noexcept { return interruptFlag.load(); }

InterruptibleComputation::InterruptibleComputation() noexcept { ++runningComputations; }

InterruptibleComputation::~InterruptibleComputation() { --runningComputations; }

TemporaryFile::TemporaryFile(std::string pattern) {
    if (pattern.size() >= PATH_MAX) {
        throw std::system_error(ENAMETOOLONG, std::generic_category());
    }
    // A signal between creating the file and recording its name would leave it behind.
    const SignalsHeld held;
    int slot = 0;
    for (int expected = kFree; slot < kMaxTemporaryFiles; ++slot, expected = kFree) {
        if (registry[slot].state.compare_exchange_strong(expected, kFilling)) {
            break;
        }
    }
    if (slot == kMaxTemporaryFiles) {
        throw std::length_error("more than " + std::to_string(kMaxTemporaryFiles) + " temporary files at once");
    }
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        const int error = errno;
        registry[slot].state.store(kFree);
        throw std::system_error(error, std::generic_category());
    }
    ::close(fd);
    std::memcpy(registry[slot].path, pattern.c_str(), pattern.size() + 1);
    registry[slot].state.store(kArmed);
    path_ = std::move(pattern);
    slot_ = slot;
}

TemporaryFile::~TemporaryFile() {
    if (slot_ >= 0) {
        // Removed before it is forgotten: a signal in between removes nothing more.
        ::unlink(path_.c_str());
        registry[slot_].state.store(kFree);
    }
}

void TemporaryFile::moveTo(const std::string& target) {
    if (slot_ < 0) {
        throw std::logic_error("the temporary file " + path_ + " was already moved into place");
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) {
        throw std::system_error(errno, std::generic_category());
    }
    registry[slot_].state.store(kFree);
    slot_ = -1;
}

}  // namespace calyndra::cli
