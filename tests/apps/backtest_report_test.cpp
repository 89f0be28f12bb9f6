// The verdict of `calyndra compare`: which model extrapolated best, against which, and how
// often origin by origin; ties, and rankings with one model or none.
#include "backtest_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

// Builds backtests by hand, without fitting a model, and compares the sentence backtestVerdict
// makes of each with the expected text. An entry gives a model's name and its divergence at each
// origin; backtestOf adds these up, notes the failures and ranks the models, and the test then
// reads the verdict off the result.
struct Entry {
    std::string name;
    std::vector<double> divergenceByOrigin;  // NaN where the model failed
};

// A backtest of four origins with these models' divergences, ranked as runBacktest ranks.
Backtest backtestOf(const std::vector<Entry>& entries) {
    Backtest b;
    b.plan = {10, 2, 5};  // 10 observations, holdout 2, origins after 5 to 8
    for (std::size_t m = 0; m < entries.size(); ++m) {
        ModelBacktest& model = b.models.emplace_back();
        model.model.name = entries[m].name;
        model.divergenceByOrigin = entries[m].divergenceByOrigin;
        for (std::size_t o = 0; o < model.divergenceByOrigin.size(); ++o) {
            const double d = model.divergenceByOrigin[o];
            if (std::isnan(d)) {
                model.failures.push_back({o, "failed"});
            } else {
                // Two predictions per origin, to agree with the plan's holdout of 2.
                model.total.predictions += 2;
                model.total.divergence += d;
            }
        }
        if (model.complete()) {
            b.ranking.push_back(m);
        }
    }
    // The stable sort leaves equal totals in the order of the entries, so the tie at 10 names csm0
    // before csm0-staged.
    std::ranges::stable_sort(b.ranking, [&](std::size_t x, std::size_t y) {
        return b.models[x].total.divergence < b.models[y].total.divergence;
    });
    return b;
}

TEST(BacktestReportTest, TheVerdictNamesTheBestTheNextAndHowOftenTheBestWasCloser) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string verdict;
    };
    // An origin counts as closer when the best model's divergence is strictly smaller. In the
    // first case csm0 wins 2 to 4, 3 to 4 and 2 to 3 but is level at 3 to 3, so 3 of 4. In the
    // second mlr totals 12 against 12.1 yet is closer at the two middle origins alone.
    const std::vector<Case> cases = {
        {"a clear lead",
         {{"mlr", {4, 4, 3, 3}}, {"csm0", {2, 3, 2, 3}}},
         "Verdict: csm0 extrapolated best, with a divergence of 10 against 14 for mlr, the next best; it was "
         "closer at 3 of 4 origins."},
        {"a lead from a few origins",
         {{"csm0", {1, 1, 5, 5.1}}, {"mlr", {2, 0.5, 2, 7.5}}, {"csm1", {9, 9, 9, 9}}},
         "Verdict: mlr extrapolated best, with a divergence of 12 against 12.1 for csm0, the next best; it was "
         "closer at only 2 of 4 origins, so its lead rests on a few of them."},
        {"a tie",
         {{"csm0", {1, 2, 3, 4}}, {"csm0-staged", {4, 3, 2, 1}}},
         "Verdict: csm0 and csm0-staged extrapolated equally well (divergence 10)."},
        {"one model left",
         {{"csm2", {1, nan, 1, 1}}, {"mlr", {5, 5, 5, 5}}},
         "Verdict: mlr is the only model with predictions at every origin (divergence 20)."},
        {"one model asked", {{"mlr", {5, 5, 5, 5}}}, "Verdict: mlr alone was backtested: divergence 20."},
        {"none left",
         {{"csm2", {1, nan, 1, 1}}, {"mlr", {nan, 5, 5, 5}}},
         "Verdict: no model gave predictions at every origin, so none is ranked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backtestVerdict(backtestOf(c.entries)), c.verdict);
    }
}

}  // namespace
}  // namespace calyndra::cli
