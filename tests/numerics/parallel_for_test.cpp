// Independent tasks on worker threads: every task once, progress on the calling thread,
// and the failure a sequential loop would have raised.
#include "numerics/parallel_for.hpp"

#include "support/scoped_worker_threads.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace calyndra::numerics {
namespace {

// The parameter is a worker thread count, handed to a member so that it is in place before a test
// body starts and is released after it ends. Each test therefore runs once per count listed at the
// bottom.
class ParallelForTest : public ::testing::TestWithParam<unsigned> {
private:
    test_support::ScopedWorkerThreads threads_{GetParam()};
};

TEST_P(ParallelForTest, RunsEveryTaskOnceAndReportsProgressOnTheCallingThread) {
    const std::size_t n = 257;
    // Tasks may run on different threads, so the counters are atomic; a lost or repeated task
    // shows as 0 or 2 instead of 1.
    std::vector<std::atomic<int>> runs(n);
    std::vector<std::size_t> reported;
    const std::thread::id caller = std::this_thread::get_id();
    bool progressOnCaller = true;
    parallelFor(
        n, [&](std::size_t i) { ++runs[i]; },
        [&](std::size_t done) {
            // The flag latches: one report from another thread keeps it false for good.
            progressOnCaller = progressOnCaller && std::this_thread::get_id() == caller;
            reported.push_back(done);
        });
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(runs[i].load(), 1) << "task " << i;
    }
    EXPECT_TRUE(progressOnCaller);
    ASSERT_FALSE(reported.empty());
    // The last report must be 257, while the order check below still permits repeated or skipped
    // counts.
    EXPECT_EQ(reported.back(), n);
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
}

TEST_P(ParallelForTest, RethrowsTheLowestFailingTask) {
    // Tasks 40 and 90 fail; a sequential loop would have stopped at 40.
    try {
        parallelFor(128, [](std::size_t i) {
            if (i == 90 || i == 40) {
                throw std::runtime_error("task " + std::to_string(i));
            }
        });
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "task 40");
    }
}

TEST_P(ParallelForTest, NothingToDo) {
    bool called = false;
    parallelFor(
        0, [&](std::size_t) { called = true; }, [&](std::size_t) { called = true; });
    // With zero tasks, neither the task nor the progress callback may run.
    EXPECT_FALSE(called);
}

INSTANTIATE_TEST_SUITE_P(Threads, ParallelForTest, ::testing::Values(1u, 2u, 5u));

}  // namespace
}  // namespace calyndra::numerics
