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

TEST_P(ParallelForTest, ALoopInsideATaskRunsInOrderOnThatTasksThread) {
    // Each outer task runs an inner loop whose tasks record their thread and order; a
    // failing inner task ends its loop as a sequential one would.
    const std::size_t outer = 6;
    const std::size_t inner = 5;
    std::vector<std::vector<std::size_t>> order(outer);
    std::vector<bool> sameThread(outer, true);
    std::vector<std::string> failure(outer);
    parallelFor(outer, [&](std::size_t o) {
        const std::thread::id mine = std::this_thread::get_id();
        try {
            parallelFor(inner, [&](std::size_t i) {
                sameThread[o] = sameThread[o] && std::this_thread::get_id() == mine;
                order[o].push_back(i);
                if (o == 3 && i == 2) {
                    throw std::runtime_error("inner 2");
                }
            });
        } catch (const std::runtime_error& e) {
            failure[o] = e.what();
        }
    });
    for (std::size_t o = 0; o < outer; ++o) {
        EXPECT_TRUE(sameThread[o]) << "outer task " << o;
        const std::vector<std::size_t> expected =
            o == 3 ? std::vector<std::size_t>{0, 1, 2} : std::vector<std::size_t>{0, 1, 2, 3, 4};
        EXPECT_EQ(order[o], expected);
        EXPECT_EQ(failure[o], o == 3 ? "inner 2" : "");
    }
    // Back on the calling thread, a loop starts its threads again.
    std::atomic<bool> elsewhere = false;
    const std::thread::id caller = std::this_thread::get_id();
    parallelFor(64, [&](std::size_t) {
        if (std::this_thread::get_id() != caller) {
            elsewhere = true;
        }
    });
    EXPECT_TRUE(elsewhere);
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
