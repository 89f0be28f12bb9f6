// The verdict of `calyndra compare`: which model extrapolated best, against which, and how
// often origin by origin; ties, within the rounding of the scores too, and rankings with
// one model or none.
#include "report/backtest_report.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

using backtest::Backtest;
using backtest::ModelBacktest;
using backtest::Scores;

// Builds backtests by hand, without fitting a model, and compares the sentence backtestVerdict
// makes of each with the expected text. An entry gives a model's name and its divergence at each
// origin; backtestOf adds these up, notes the failures and ranks the models, and the test then
// reads the verdict off the result.
struct Entry {
    std::string name;
    std::vector<double> divergenceByOrigin;  // NaN where the model failed
};

// A backtest of four origins with these models' divergences, each origin two predictions
// of 100 surveys (and an error of 0.01 in every share), ranked as runBacktest ranks.
Backtest backtestOf(const std::vector<Entry>& entries) {
    Backtest b;
    b.plan = {10, 2, 5};  // 10 observations, holdout 2, origins after 5 to 8
    for (std::size_t m = 0; m < entries.size(); ++m) {
        ModelBacktest& model = b.models.emplace_back();
        model.model.name = entries[m].name;
        model.byOrigin.resize(entries[m].divergenceByOrigin.size());
        for (std::size_t o = 0; o < model.byOrigin.size(); ++o) {
            const double d = entries[m].divergenceByOrigin[o];
            if (std::isnan(d)) {
                model.failures.push_back({o, "failed"});
                continue;
            }
            Scores& s = model.byOrigin[o];
            s.predictions = s.scored = 2;
            s.divergence = d;
            s.observedWeight = 200.0;
            s.termSize = std::fabs(d);
            s.shares = 6;
            s.absoluteError = 0.06;
            model.total.add(s);
        }
    }
    backtest::rankModels(b);
    return b;
}

TEST(BacktestReportTest, TheVerdictNamesTheBestTheNextAndHowOftenTheBestWasCloser) {
    const double nan = std::nan("");
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string verdict;
    };
    const std::vector<Case> cases = {
        {"a clear lead",
         {{"mlr", {4, 4, 3, 3}}, {"csm0", {2, 3, 2, 3}}},
         "Verdict: csm0 extrapolated best, with a divergence of 10 against 14 for mlr, the next best; it was "
         "closer at 3 of 4 origins, tied at 1."},
        {"a lead from a few origins",
         {{"csm0", {1, 1, 5, 5.1}}, {"mlr", {2, 0.5, 2, 7.5}}, {"csm1", {9, 9, 9, 9}}},
         "Verdict: mlr extrapolated best, with a divergence of 12 against 12.1 for csm0, the next best; it was "
         "closer at only 2 of 4 origins, so its lead rests on a few of them."},
        {"a tie",
         {{"csm0", {1, 2, 3, 4}}, {"csm0-staged", {4, 3, 2, 1}}},
         "Verdict: csm0 and csm0-staged extrapolated equally well (divergence 10)."},
        // A constant series each model predicts to the last ulps: rounding picks no winner,
        // and leaves no divergence below 0.
        {"rounding noise is a tie",
         {{"mlr", {-1e-13, 2e-13, 0, 1e-13}}, {"csm0", {-1e-12, -2e-12, -2e-12, -1.4e-12}}, {"csm1", {0, 0, 0, 0}}},
         "Verdict: csm0, csm1 and mlr extrapolated equally well (divergences 0, 0 and 2e-13, the same within their "
         "rounding)."},
        {"origins tied within rounding are no win",
         {{"csm0", {1, 1, 1, 1}}, {"mlr", {1 + 1e-13, 1 + 1e-13, 1 + 1e-13, 2}}},
         "Verdict: csm0 extrapolated best, with a divergence of 4 against 5 for mlr, the next best; it was closer "
         "at only 1 of 4 origins, tied at 3, so its lead rests on a few of them."},
        {"one model left",
         {{"csm2", {1, nan, 1, 1}}, {"mlr", {5, 5, 5, 5}}},
         "Verdict: mlr is the only model ranked (divergence 20)."},
        {"one model asked", {{"mlr", {5, 5, 5, 5}}}, "Verdict: mlr alone was backtested: divergence 20."},
        {"none left",
         {{"csm2", {1, nan, 1, 1}}, {"mlr", {nan, 5, 5, 5}}},
         "Verdict: no model gave finite scores at every origin, so none is ranked."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(backtestVerdict(backtestOf(c.entries)), c.verdict);
    }
}

}  // namespace
}  // namespace calyndra::cli
