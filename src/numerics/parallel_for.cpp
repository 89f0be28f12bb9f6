#include "numerics/parallel_for.hpp"

#include "numerics/call_monitor.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace calyndra::numerics {

namespace {

std::atomic<unsigned> configuredThreads{0};

// Set on parallelFor's worker threads: a parallelFor inside one of their tasks runs its
// tasks in order on that thread, since the outer tasks already hold every thread (and the
// working memory that was allowed for them).
thread_local bool onWorkerThread = false;

// The tasks in order on the calling thread, as a loop would run them: the first failure
// ends the loop and is rethrown.
void runInOrder(std::size_t n, const std::function<void(std::size_t)>& task,
                const std::function<void(std::size_t)>& progress) {
    for (std::size_t i = 0; i < n; ++i) {
        checkpoint();
        task(i);
        if (progress) {
            try {
                progress(i + 1);
            } catch (...) {
            }
        }
    }
}

}  // namespace

unsigned workerThreads() {
    const unsigned configured = configuredThreads.load();
    if (configured > 0) {
        return configured;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

void setWorkerThreads(unsigned threads) { configuredThreads.store(threads); }

void parallelFor(std::size_t n, const std::function<void(std::size_t)>& task,
                 const std::function<void(std::size_t)>& progress, unsigned maxThreads) {
    if (onWorkerThread) {
        runInOrder(n, task, progress);
        return;
    }
    constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> firstFailure{kNone};
    std::vector<std::exception_ptr> failures(n);
    std::mutex mutex;
    std::condition_variable finishedOne;
    std::size_t done = 0;

    const auto work = [&] {
        // Also where the calling thread does the work itself (no thread to spare), and
        // undone after, so that its later calls start threads again.
        struct WorkerScope {
            bool was = onWorkerThread;
            WorkerScope() { onWorkerThread = true; }
            ~WorkerScope() { onWorkerThread = was; }
        } scope;
        for (std::size_t i = next++; i < n; i = next++) {
            if (i > firstFailure.load()) {
                // A sequential loop would have stopped before this task.
            } else {
                try {
                    // A cancelled call starts no further task.
                    checkpoint();
                    task(i);
                } catch (...) {
                    failures[i] = std::current_exception();
                    std::size_t seen = firstFailure.load();
                    while (i < seen && !firstFailure.compare_exchange_weak(seen, i)) {
                    }
                }
            }
            {
                const std::lock_guard<std::mutex> lock(mutex);
                ++done;
            }
            finishedOne.notify_one();
        }
    };

    const unsigned allowed = maxThreads > 0 ? std::min(maxThreads, workerThreads()) : workerThreads();
    const std::size_t threads = std::min<std::size_t>(allowed, n);
    std::vector<std::thread> workers;
    workers.reserve(threads);
    try {
        for (std::size_t t = 0; t < threads; ++t) {
            workers.emplace_back(work);
        }
    } catch (const std::system_error&) {
        // No thread to spare: the threads already running share the tasks, or this one
        // does them all.
        if (workers.empty()) {
            work();
        }
    }
    // The calling thread reports progress and polls for a cancellation while it waits, so
    // hosts never see calls from other threads; the workers see a cancellation at their
    // next checkpoint. It polls at every wake-up, not only when a wait runs out: tasks
    // shorter than the poll interval would otherwise wake it before each wait ends, and a
    // run of many quick tasks could not be stopped (the poll itself asks the host at most
    // once a poll interval).
    std::size_t reported = 0;
    while (reported < n) {
        std::unique_lock<std::mutex> lock(mutex);
        while (done == reported) {
            if (finishedOne.wait_for(lock, MonitoredCall::kPollInterval) == std::cv_status::timeout) {
                lock.unlock();
                pollCancellation();
                lock.lock();
            }
        }
        reported = done;
        lock.unlock();
        pollCancellation();
        if (progress) {
            // A display that fails must not abandon running threads or the computation.
            try {
                progress(reported);
            } catch (...) {
            }
        }
    }
    for (auto& worker : workers) {
        worker.join();
    }
    const std::size_t failed = firstFailure.load();
    if (failed != kNone) {
        std::rethrow_exception(failures[failed]);
    }
}

}  // namespace calyndra::numerics
