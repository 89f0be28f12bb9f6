// The memory guard's count against the heap's real peak: every allocation of this program
// goes through a replaced operator new that keeps the bytes in use and their high mark, so
// this test lives in a file of its own.
#include "csm/fit_memory.hpp"

#include "csm/objective.hpp"
#include "csm/pipeline.hpp"
#include "data/survey_series.hpp"
#include "numerics/check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {
std::atomic<long long> inUse{0};
std::atomic<long long> highMark{0};

// Each block carries its size in a header of 16 bytes, so that alignment is kept.
void* allocate(std::size_t size) {
    void* block = std::malloc(size + 16);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t*>(block) = size;
    const long long now = inUse.fetch_add(static_cast<long long>(size)) + static_cast<long long>(size);
    long long seen = highMark.load();
    while (now > seen && !highMark.compare_exchange_weak(seen, now)) {
    }
    return static_cast<char*>(block) + 16;
}

void release(void* p) noexcept {
    if (p != nullptr) {
        void* block = static_cast<char*>(p) - 16;
        inUse.fetch_sub(static_cast<long long>(*static_cast<std::size_t*>(block)));
        std::free(block);
    }
}
}  // namespace

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
#pragma GCC diagnostic pop

namespace calyndra::csm {
namespace {

// Two observations far apart: the year grid, and with it the Hessian's numbers, dominate,
// as in the calls the guard refuses.
data::SurveySeries farApart(std::uint32_t K, double years) {
    Eigen::MatrixXd rows = Eigen::MatrixXd::Constant(2, K, 1.0 / K);
    rows(1, 0) += 0.1;
    rows(1, 1) -= 0.1;
    return data::SurveySeries::fromObservations(Eigen::Vector2d(2000, 2000 + years - 1), rows,
                                                Eigen::Vector2d(100, 100));
}

// The staged fit with analytic bounds, as vantorelCSM runs it: the count bounds the heap's
// peak from above, for two models of long year grids. The hook sees operator new only, not
// Eigen's matrices (G, Sigma G and the P x P ones come from malloc), so the peak it sees
// stays a little under what the count includes; below 0.4 of it the count would be off by
// something else. (Peak RSS of a whole call against the count: see the README's limits.)
TEST(FitMemoryTest, CountBoundsTheHeapPeakOfAFitWithItsBounds) {
    struct Case {
        const char* what;
        std::uint32_t K;
        std::uint32_t m;
        double years;
    };
    const Case cases[] = {{"two categories over 20000 years", 2, 0, 20000},
                          {"three, memory 1, 5000 years", 3, 1, 5000}};
    for (const Case& c : cases) {
        const data::SurveySeries series = farApart(c.K, c.years);
        // Enough periods to fill the bounds' window, the most it takes.
        CSMPipelineOptions options;
        options.periods = boundsWindowBlocks(StateSpace(c.K, c.m), kBoundsWindowDoubles);
        const long long before = inUse.load();
        highMark.store(before);
        {
            CSMPipeline pipeline(series, CSMParams(c.m, 1.0, 0, 0.0), options);
            pipeline.run();
        }
        // Beside the count: the result, the extrapolation and its two bounds, which grow
        // with the periods asked only.
        const double result = 3.0 * c.K * static_cast<double>(options.periods) * sizeof(double);
        const double peak = static_cast<double>(highMark.load() - before) - result;
        const FitMemory count = fitMemory(StateSpace(c.K, c.m), static_cast<std::uint32_t>(c.years), options.periods);
        EXPECT_LE(peak, count.fit()) << c.what;
        EXPECT_GE(peak, 0.4 * count.fit()) << c.what;
    }
}

// The workspace's own counts against what an evaluation with derivatives leaves in it:
// every number held, and those with a derivative array (T's zero entries stay constants).
// A field added to the workspace fails the static_assert beside it instead.
TEST(FitMemoryTest, WorkspaceCountsMatchWhatItHolds) {
    struct Case {
        std::uint32_t K;
        std::uint32_t m;
    };
    for (const Case& c : {Case{2, 0}, Case{3, 1}}) {
        std::vector<std::uint64_t> yearIndex;
        CSMObjectiveFunction objective(data::toYearGrid(farApart(c.K, 6), yearIndex), CSMParams(c.m, 1.0, 0, 0.0));
        const StateSpace& s = objective.stateSpace();
        std::vector<double> x(s.P, 1.0 / c.K);
        std::fill(x.begin() + static_cast<std::ptrdiff_t>(s.KD), x.end(), 1.0 / s.D);
        std::vector<double> gradient(s.P);
        objective.evaluateReference(x, gradient);

        const CSMWorkspace<0>& ws = objective.workspace();
        double held = CSMWorkspace<0>::kIntermediates;
        double withDerivatives = 0.0;
        for (const auto* a : {&ws.transitionMatrix, &ws.marginals, &ws.extended, &ws.parameters}) {
            held += static_cast<double>(a->size());
            withDerivatives += static_cast<double>(
                std::count_if(a->begin(), a->end(), [](const FirstOrderNumber& v) { return !v.isConstant(); }));
        }
        for (const FirstOrderNumber* v : {&ws.penalty, &ws.groupSum, &ws.deviation, &ws.divergence, &ws.value}) {
            withDerivatives += v->isConstant() ? 0.0 : 1.0;
        }
        EXPECT_EQ(CSMWorkspace<0>::numbers(s, objective.N()), held) << "K = " << c.K << ", m = " << c.m;
        EXPECT_EQ(CSMWorkspace<0>::numbersWithDerivatives(s, objective.N()), withDerivatives)
            << "K = " << c.K << ", m = " << c.m;
    }
}

TEST(FitMemoryTest, TheMessageStatesTheBudgetApplied) {
    const data::SurveySeries series = farApart(3, 1e6);
    try {
        CSMPipeline pipeline(series, CSMParams(0, 1.0, 0, 0.0), CSMPipelineOptions());
        ADD_FAILURE() << "no error";
    } catch (const numerics::DataException& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Memory length 0 with 3 categories over 1000000 years needs about 985 MiB of "
                  "working memory, more than the 512 MiB allowed");
    }
}

}  // namespace
}  // namespace calyndra::csm
