// The estimate of a fit's cost before it runs: it must grow with everything that makes a
// fit longer, split the same work over more threads, and answer for any size without
// throwing, the sizes the fits refuse included. Its calibration against measured times is
// in fit_cost.cpp and bench/README.md, not here: a test cannot time a fit reliably.
#include "csm/fit_cost.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace calyndra::csm {
namespace {

FitSize housing() {
    FitSize s;
    s.categories = 3;
    s.memory = 1;
    s.years = 15;
    s.periods = 26;
    s.starts = 20;
    return s;
}

TEST(FitCostTest, GrowsWithEverythingThatLengthensAFit) {
    struct Case {
        const char* name;
        void (*change)(FitSize&);
    };
    const Case cases[] = {
        {"a category more", [](FitSize& s) { ++s.categories; }}, {"more memory", [](FitSize& s) { ++s.memory; }},
        {"more years", [](FitSize& s) { s.years *= 2; }},        {"more periods", [](FitSize& s) { s.periods *= 2; }},
        {"more starts", [](FitSize& s) { s.starts *= 2; }},      {"a bootstrap", [](FitSize& s) { s.bootstrap = 100; }},
    };
    for (const FitSize base : {housing(), [] {
                                   FitSize staged = housing();
                                   staged.starts = 1;
                                   return staged;
                               }()}) {
        const FitCost before = estimateFitCost(base, 1);
        EXPECT_EQ(before.parameters, 36.0);
        for (const Case& c : cases) {
            if (base.starts == 1 && std::string(c.name) == "more starts") {
                continue;  // the staged fit has none
            }
            FitSize size = base;
            c.change(size);
            EXPECT_GT(estimateFitCost(size, 1).work, before.work) << c.name << ", starts " << base.starts;
        }
    }
    // The global fit of 20 starts with profile bounds costs more than the staged fit alone.
    FitSize staged = housing();
    staged.starts = 1;
    EXPECT_GT(estimateFitCost(housing(), 1).work, estimateFitCost(staged, 1).work);
}

TEST(FitCostTest, ThreadsShortenTheWaitNotTheWork) {
    for (const std::uint32_t bootstrap : {0u, 200u}) {
        FitSize size = housing();
        size.bootstrap = bootstrap;
        const FitCost one = estimateFitCost(size, 1);
        const FitCost four = estimateFitCost(size, 4);
        EXPECT_EQ(one.seconds, one.work);
        EXPECT_EQ(four.work, one.work);
        EXPECT_LT(four.seconds, one.seconds);
        EXPECT_GE(four.seconds, one.work / 4.0);
        EXPECT_EQ(estimateFitCost(size, 0).seconds, one.seconds) << "0 threads are taken as one";
    }
}

TEST(FitCostTest, AnswersForSizesTheFitsRefuseWithoutThrowing) {
    struct Case {
        std::uint32_t categories;
        std::uint32_t memory;
        std::uint64_t years;
    };
    for (const Case c : {Case{1000, 9, 1000000}, Case{0, 0, 0}, Case{2, 9, 1}}) {
        FitSize size = housing();
        size.categories = c.categories;
        size.memory = c.memory;
        size.years = c.years;
        FitCost cost;
        ASSERT_NO_THROW(cost = estimateFitCost(size, 8));
        EXPECT_FALSE(std::isnan(cost.seconds)) << c.categories << ", memory " << c.memory;
        EXPECT_GE(cost.seconds, 0.0);
    }
}

}  // namespace
}  // namespace calyndra::csm
