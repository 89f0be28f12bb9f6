// Cooperative cancellation and progress: the abort query and the display only ever on the
// installing thread, workers stopped through the flag it sets, a cancellation that passes
// through NLopt as itself, and one call's state never leaking into the next.
#include "numerics/call_monitor.hpp"
#include "numerics/optimizer.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/pseudo_inverse.hpp"
#include "support/scoped_worker_threads.hpp"

#include <gtest/gtest.h>
#include <nlopt.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace calyndra::numerics {
namespace {

using std::chrono::milliseconds;

// Answers the abort query true from query `cancelFrom` on (0: never), and records on which
// threads it was asked and what it showed.
class RecordingMonitor final : public CallMonitor {
public:
    int cancelFrom = 0;
    bool queryThrows = false;
    int queries = 0;
    std::vector<std::string> shown;
    int ended = 0;
    bool onlyOnInstallingThread = true;

    bool cancelRequested() override {
        note();
        ++queries;
        if (queryThrows) {
            throw std::runtime_error("the host is gone");
        }
        return cancelFrom > 0 && queries >= cancelFrom;
    }
    void showProgress(const Progress& p) override {
        note();
        shown.push_back(describe(p) + " " + std::to_string(p.done) + "/" + std::to_string(p.total));
    }
    void endProgress() override {
        note();
        ++ended;
    }

private:
    void note() { onlyOnInstallingThread = onlyOnInstallingThread && std::this_thread::get_id() == installer_; }
    std::thread::id installer_ = std::this_thread::get_id();
};

class CallMonitorTest : public ::testing::Test {
private:
    test_support::ScopedWorkerThreads threads_{3};
};

TEST_F(CallMonitorTest, WorkersStopWhenTheInstallingThreadSeesTheStop) {
    RecordingMonitor monitor;
    monitor.cancelFrom = 2;
    {
        const MonitoredCall call(monitor, milliseconds(0));
        // The tasks would spin for ever; only the stop ends them.
        const auto spin = [](std::size_t i) {
            reportProgress({"bootstrap", 1, i, 8});
            for (;;) {
                checkpoint();
                std::this_thread::yield();
            }
        };
        EXPECT_THROW(parallelFor(8, spin), CancelledError);
    }
    EXPECT_TRUE(monitor.onlyOnInstallingThread);
    EXPECT_EQ(monitor.queries, 2);
    ASSERT_FALSE(monitor.shown.empty());
    EXPECT_TRUE(monitor.shown.back().starts_with("bootstrap, memory 1 ")) << monitor.shown.back();
    EXPECT_EQ(monitor.ended, 1);
}

TEST_F(CallMonitorTest, AStopIsSeenWhileShortTasksKeepFinishing) {
    // Tasks far shorter than the poll interval finish one after another, so the installing
    // thread is woken by each before its wait for the next runs out; it must still ask, or
    // a run of many quick fits cannot be stopped until all are done.
    RecordingMonitor monitor;
    monitor.cancelFrom = 2;
    std::atomic<std::size_t> ran{0};
    const std::size_t n = 20000;
    {
        const MonitoredCall call(monitor, milliseconds(0));
        const auto quick = [&](std::size_t) {
            ++ran;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        EXPECT_THROW(parallelFor(n, quick), CancelledError);
    }
    EXPECT_TRUE(monitor.onlyOnInstallingThread);
    // 20000 tasks of 0.2 ms on three threads take over a second; the stop comes at the
    // second poll, about 50 ms in.
    EXPECT_LT(ran.load(), n / 4);
}

TEST_F(CallMonitorTest, ProgressWaitsForTheDelayAndAStopAskedBeforehandIsSeenAtOnce) {
    struct Case {
        milliseconds delay;
        int cancelFrom;
        bool throws;
        bool shown;
    };
    for (const Case c : {Case{milliseconds(0), 0, false, true}, Case{milliseconds(60000), 0, false, false},
                         Case{milliseconds(60000), 1, true, false}}) {
        RecordingMonitor monitor;
        monitor.cancelFrom = c.cancelFrom;
        {
            const MonitoredCall call(monitor, c.delay);
            reportProgress({"fitting", 2});
            if (c.throws) {
                EXPECT_THROW(checkpoint(), CancelledError);
                // Sticky for the rest of the call, without asking again.
                EXPECT_THROW(checkpoint(), CancelledError);
                EXPECT_EQ(monitor.queries, 1);
            } else {
                EXPECT_NO_THROW(checkpoint());
            }
        }
        EXPECT_EQ(monitor.shown,
                  c.shown ? std::vector<std::string>{"fitting, memory 2 0/0"} : std::vector<std::string>{});
        EXPECT_EQ(monitor.ended, c.shown ? 1 : 0);
        // The next call starts afresh, and without a monitor nothing stops.
        EXPECT_NO_THROW(checkpoint());
        EXPECT_FALSE(pollCancellation());
    }
}

TEST_F(CallMonitorTest, AFailingHostAndANestedScopeChangeNothing) {
    RecordingMonitor outer;
    outer.queryThrows = true;
    RecordingMonitor inner;
    inner.cancelFrom = 1;
    {
        const MonitoredCall call(outer, milliseconds(0));
        const MonitoredCall nested(inner, milliseconds(0));
        EXPECT_NO_THROW(checkpoint());
    }
    EXPECT_EQ(outer.queries, 1);
    EXPECT_EQ(inner.queries, 0);
}

TEST_F(CallMonitorTest, AStopInsideTheOptimizerComesOutAsItself) {
    RecordingMonitor monitor;
    monitor.cancelFrom = 1;
    const MonitoredCall call(monitor, milliseconds(0));
    nlopt::opt optimizer(nlopt::LD_SLSQP, 1);
    OptimizerSettings settings;
    settings.objective = [](const std::vector<double>& x, std::vector<double>& g, void*) {
        checkpoint();
        if (!g.empty()) {
            g[0] = 2.0 * x[0];
        }
        return x[0] * x[0];
    };
    configureOptimizer(optimizer, settings);
    std::vector<double> x{1.0};
    double value = 0.0;
    // NLopt's wrapper would have made it "nlopt failure", which the fits count as a failed start.
    EXPECT_THROW(runOptimizer("test", optimizer, x, value), CancelledError);
}

// The decomposition behind every covariance runs for minutes at thousands of parameters.
TEST_F(CallMonitorTest, ADecompositionStopsBetweenSweeps) {
    RecordingMonitor monitor;
    monitor.cancelFrom = 1;
    const MonitoredCall call(monitor, milliseconds(0));
    const Eigen::MatrixXd A = Eigen::MatrixXd::Random(40, 40);
    Eigen::MatrixXd out;
    EXPECT_THROW(pseudoInverse(A, 1e-12, out), CancelledError);
}

}  // namespace
}  // namespace calyndra::numerics
