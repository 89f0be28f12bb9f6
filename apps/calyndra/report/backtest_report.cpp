/*
 * Presents a finished backtest in four forms: a report to read, a table of scores as CSV, every
 * prediction as CSV, and the points of a plot. All of them only read the Backtest. They share two
 * conventions: models are referred to by their index in b.models, and b.ranking lists the indices
 * of the ranked models, best first, with b.ranks giving the rank at the same position. Origins and
 * observations are indices too, so the ObservationTable passed in must be the one the backtest was
 * run on.
 */
#include "report/backtest_report.hpp"

#include "report/output_format.hpp"
#include "report/report.hpp"
#include "report/text_columns.hpp"
#include "report/wording.hpp"
#include "run/fit_budget.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <ostream>
#include <vector>

namespace calyndra::cli {

using backtest::Backtest;
using backtest::BacktestPlan;
using backtest::HeldOutPrediction;
using backtest::ModelBacktest;
using backtest::ModelSpec;
using backtest::Scores;
using backtest::WindowFailure;

namespace {

// Infinity gets a word of its own because it is a real outcome: a Kullback-Leibler divergence is
// infinite when a category that was observed had a predicted share of zero. NaN means there is no
// value.
std::string divergenceText(double x) {
    if (std::isnan(x)) {
        return "n/a";
    }
    return std::isinf(x) && x > 0 ? "infinite" : generalNumber(x);
}

// Takes a fraction and prints a percentage with one decimal, so 0.9333 gives "93.3%".
std::string coverageText(double fraction) {
    return std::isnan(fraction) ? "n/a" : fixedNumber(100.0 * fraction, 1) + "%";
}

std::string timeText(double t) { return shortestNumber(t); }

// The time of the last training observation of each origin, which names the origin.
double originTime(const ObservationTable& data, const BacktestPlan& plan, std::size_t origin) {
    // The training set is the first trainingSize(origin) observations, so a size of 5 ends at
    // times[4]. The size must be at least 1, or the index would wrap around.
    return data.times[plan.trainingSize(origin) - 1];
}

// Where the smallest training set comes from (planBacktest's default rule, or the option).
std::string smallestTrainingReason(const Backtest& b) {
    const BacktestPlan& plan = b.plan;
    if (b.options.smallestTraining) {
        return "--min-train";
    }
    // The reason is worked out again from the numbers, so the order of the tests decides when two
    // of them hold. The half is rounded up: 11 observations give 6. With 10 observations and a
    // holdout of 5 both this test and the next one match, and the half is reported.
    if (plan.smallestTraining == (plan.observations + 1) / 2) {
        return "half the series";
    }
    if (plan.smallestTraining == plan.observations - plan.holdout) {
        return "all the holdout leaves";
    }
    return "the fewest the backtest takes";
}

// Why a model was not run, and what would run it or make it cheaper.
std::string skippedReason(const Backtest& b, const ModelBacktest& model) {
    const ModelSpec& chain = model.model;
    // One fit is counted for each origin and one more for the whole series, so 6 origins make 7
    // fits.
    std::string text = "not run: its " + counted(b.plan.origins() + 1, "fit is", "fits are") +
                       " estimated to take about " + durationText(model.estimatedSeconds) + " on " +
                       counted(b.threads, "thread", "threads") + ", more than the budget of " +
                       durationText(b.options.budgetSeconds) + "; --budget none runs it";
    std::vector<std::string> cheaper;
    // Fewer starts or the staged fit are suggested only to a global fit with several starts. One
    // step less of memory is suggested to any chain that has some, and keeps the kind of fit the
    // model asked for.
    if (chain.global && b.options.starts > 1) {
        cheaper.push_back("fewer --starts");
        cheaper.push_back("csm" + std::to_string(chain.memory) + "-staged (the staged fit alone)");
    }
    if (chain.memory > 0) {
        cheaper.push_back("csm" + std::to_string(chain.memory - 1) + (chain.global ? "" : "-staged") +
                          " (less memory)");
    }
    for (std::size_t i = 0; i < cheaper.size(); ++i) {
        // Joins the suggestions into one clause. A global csm1 with several starts has three: ",
        // and fewer --starts, csm1-staged (the staged fit alone) or csm0 (less memory) would cost
        // less". With no suggestion both the clause and its ending are left out.
        text += (i == 0 ? ", and " : i + 1 == cheaper.size() ? " or " : ", ") + cheaper[i];
    }
    return text + (cheaper.empty() ? "" : " would cost less");
}

// Looks the model up in the ranking and takes the rank at the position found, since ranks runs
// parallel to ranking and not to models. The "-" of an unranked model is also tested for by the
// CSV table and the plot, so it has to change in all three places.
std::string rankText(const Backtest& b, std::size_t model) {
    const auto at = std::ranges::find(b.ranking, model);
    return at == b.ranking.end() ? "-" : std::to_string(b.ranks[static_cast<std::size_t>(at - b.ranking.begin())]);
}

// "2013", "2013 and 2014", "2013, 2014 and 2016".
std::string listed(const std::vector<std::string>& items) {
    std::string text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

void writeRanking(std::ostream& out, const Backtest& b) {
    const bool noise = b.options.surveyCountsGiven;
    // The coverage is to be read against the bounds' level.
    const std::string level = "of " + percentText(b.options.confLevel);
    std::vector<std::vector<std::string>> rows{{"rank", "model", "divergence", "mean abs. error", "coverage " + level,
                                                "with noise", "fit error", "parameters"}};
    // Ranked models come first in rank order, then the others in the order they were asked for.
    // With four models and a ranking of 2, 0 the table lists 2, 0, 1, 3.
    std::vector<std::size_t> order = b.ranking;
    for (std::size_t m = 0; m < b.models.size(); ++m) {
        if (std::ranges::find(order, m) == order.end()) {
            order.push_back(m);
        }
    }
    for (const std::size_t m : order) {
        const ModelBacktest& model = b.models[m];
        // A skipped model has no scores to show, only its number of parameters, which is known
        // without a fit. "not run" in the fit error column tells it apart from a fit that was
        // tried and "failed".
        if (model.skipped) {
            rows.push_back({rankText(b, m), model.model.name, "skipped", "n/a", "n/a", "n/a", "not run",
                            std::to_string(model.freeParameters)});
            continue;
        }
        rows.push_back({rankText(b, m), model.model.name, divergenceText(model.total.totalDivergence()),
                        fixedNumber(model.total.meanAbsoluteError(), 4), coverageText(model.total.coverage()),
                        noise ? coverageText(model.total.coverageWithNoise()) : "n/a",
                        model.fitError ? generalNumber(*model.fitError) : "failed",
                        std::to_string(model.freeParameters)});
    }
    writeColumns(out, rows, 2);
}

void writeByHorizon(std::ostream& out, const Backtest& b) {
    const bool noise = b.options.surveyCountsGiven;
    // The two empty cells stand above the model name and the measure. The horizons start at 1, so
    // the first entry of byHorizon belongs under "1".
    std::vector<std::string> heading{"", ""};
    for (std::size_t h = 1; h <= b.plan.holdout; ++h) {
        heading.push_back(std::to_string(h));
    }
    std::vector<std::vector<std::string>> rows{heading};
    for (const ModelBacktest& model : b.models) {
        if (model.skipped) {
            continue;
        }
        std::vector<std::string> divergence{model.model.name, "divergence"};
        // Only the first row of a model's block carries its name; the empty first cell of the
        // others keeps the measures in line.
        std::vector<std::string> error{"", "mean abs. error"};
        std::vector<std::string> coverage{"", "coverage"};
        std::vector<std::string> withNoise{"", "with noise"};
        for (const Scores& s : model.byHorizon) {
            divergence.push_back(divergenceText(s.totalDivergence()));
            error.push_back(fixedNumber(s.meanAbsoluteError(), 4));
            coverage.push_back(coverageText(s.coverage()));
            withNoise.push_back(coverageText(s.coverageWithNoise()));
        }
        rows.push_back(divergence);
        rows.push_back(error);
        rows.push_back(coverage);
        // Without survey counts the row is dropped here, while the ranking table keeps its column
        // and fills it with "n/a".
        if (noise) {
            rows.push_back(withNoise);
        }
    }
    writeColumns(out, rows, 2);
}

// Each model's failures, one line per reason with the origins it stopped.
void writeFailures(std::ostream& out, const ObservationTable& data, const Backtest& b) {
    bool any = false;
    // Prints the heading before the first failure only, so a backtest without failures leaves no
    // empty section.
    const auto heading = [&] {
        if (!any) {
            out << "\nFailures\n";
            any = true;
        }
    };
    const auto writeReasons = [&](const std::string& name, const std::vector<WindowFailure>& failures) {
        // The map collects the origins of each reason, but it would list the reasons
        // alphabetically. The vector beside it keeps them in the order they first occurred.
        std::map<std::string, std::vector<std::string>> originsByReason;
        std::vector<std::string> reasons;
        for (const WindowFailure& f : failures) {
            auto& origins = originsByReason[f.reason];
            // Indexing the map has just created an empty list if the reason is new, so an empty
            // list marks its first occurrence. Two failures with the same reason at 2013 and 2015
            // end up as one line "at origins 2013 and 2015".
            if (origins.empty()) {
                reasons.push_back(f.reason);
            }
            origins.push_back(timeText(originTime(data, b.plan, f.origin)));
        }
        for (const std::string& reason : reasons) {
            heading();
            const auto& origins = originsByReason[reason];
            out << "  " << name << " at " << (origins.size() == 1 ? "origin " : "origins ") << listed(origins) << ": "
                << reason << "\n";
        }
    };
    for (const ModelBacktest& model : b.models) {
        const std::string& name = model.model.name;
        if (model.skipped) {
            heading();
            out << "  " << name << " is not ranked: " << skippedReason(b, model) << "\n";
            continue;
        }
        writeReasons(name, model.failures);
        writeReasons(name, model.scoreFailures);
        // The heading is already out here, because writeReasons printed at least one line for a
        // list that is not empty. The count takes one failure per origin: 2 failures among 7
        // origins give "5 of 7".
        if (!model.failures.empty()) {
            out << "  " << name << " is not ranked: its scores cover " << b.plan.origins() - model.failures.size()
                << " of " << b.plan.origins() << " origins\n";
        } else if (!model.scoreFailures.empty()) {
            out << "  " << name << " is not ranked: its divergence is "
                << (std::isinf(model.total.divergence) ? "infinite" : "not a number") << "\n";
        }
        // The fit to the whole series is separate from the fits at the origins, so this line can
        // follow either of the cases above or stand alone.
        if (!model.fitError) {
            heading();
            out << "  " << name << " on the whole series: " << model.fitFailure << "\n";
        }
    }
}

// NaN stands for a score that does not apply and becomes an empty field. Infinity is passed on as
// a number, unlike in the text report.
std::string csvNumber(double x) { return std::isnan(x) ? "" : shortestNumber(x); }

}  // namespace

// Goes from the least to the most informative case: nothing ranked, one model ranked, several
// sharing first place, and finally a clear winner compared with the runner-up. Each case returns,
// so the later ones can rely on what the earlier ones ruled out, such as ranking[1] existing.
std::string backtestVerdict(const Backtest& b) {
    if (b.ranking.empty()) {
        if (std::ranges::all_of(b.models, [](const ModelBacktest& m) { return m.skipped; })) {
            return "Verdict: every model was estimated to take longer than the budget and none was run (see "
                   "--budget).";
        }
        return "Verdict: no model gave finite scores at every origin, so none is ranked.";
    }
    const ModelBacktest& best = b.models[b.ranking[0]];
    const std::string bestDivergence = divergenceText(best.total.totalDivergence());
    if (b.ranking.size() == 1) {
        if (b.models.size() == 1) {
            return "Verdict: " + best.model.name + " alone was backtested: divergence " + bestDivergence + ".";
        }
        return "Verdict: " + best.model.name + " is the only model ranked (divergence " + bestDivergence + ").";
    }
    std::vector<std::string> tiedNames;
    std::vector<std::string> tiedDivergenceTexts;
    // Models tied for first place all have rank 1 and stand at the front of the ranking, so the
    // loop can stop at the first other rank.
    for (std::size_t i = 0; i < b.ranking.size() && b.ranks[i] == 1; ++i) {
        const ModelBacktest& model = b.models[b.ranking[i]];
        tiedNames.push_back(model.model.name);
        tiedDivergenceTexts.push_back(divergenceText(model.total.totalDivergence()));
    }
    if (tiedNames.size() > 1) {
        // A tie is settled by the ranks, not by the printed text, so tied models may still show
        // different digits. The sentence then lists each divergence and says that they agree
        // within rounding, instead of showing unequal numbers as equal without a word.
        const bool sameText =
            std::ranges::all_of(tiedDivergenceTexts, [&](const std::string& t) { return t == tiedDivergenceTexts[0]; });
        return "Verdict: " + listed(tiedNames) + " extrapolated equally well (" +
               (sameText ? "divergence " + bestDivergence
                         : "divergences " + listed(tiedDivergenceTexts) + ", the same within their rounding") +
               ").";
    }
    // Origin by origin, only where both were scored; a tie there is no win.
    const ModelBacktest& next = b.models[b.ranking[1]];
    std::size_t scored = 0;
    std::size_t closer = 0;
    std::size_t tiedAt = 0;
    for (std::size_t o = 0; o < b.plan.origins(); ++o) {
        const Scores& x = best.byOrigin[o];
        const Scores& y = next.byOrigin[o];
        // An origin where either model has no scored observation allows no comparison, so it is
        // left out of the total as well.
        if (x.scored == 0 || y.scored == 0) {
            continue;
        }
        ++scored;
        // The tie is tested before the comparison, otherwise a difference within rounding would
        // count as a win for one side.
        if (backtest::tiedDivergences(x, y)) {
            ++tiedAt;
        } else if (x.totalDivergence() < y.totalDivergence()) {
            ++closer;
        }
    }
    std::string verdict = "Verdict: " + best.model.name + " extrapolated best, with a divergence of " + bestDivergence +
                          " against " + divergenceText(next.total.totalDivergence()) + " for " + next.model.name +
                          ", the next best; it was closer at ";
    // With 5 origins, all scored, 3 of them closer and 1 tied, the sentence ends "it was closer at
    // 3 of 5 origins, tied at 1."
    const std::string of = " of " + std::to_string(scored) +
                           (scored == b.plan.origins() ? " origins" : " origins with held-out surveys") +
                           (tiedAt == 0 ? "" : ", tied at " + std::to_string(tiedAt));
    // Doubling avoids the rounding of an integer division. Exactly half is not enough, and ties
    // count as not closer: 3 of 6 gets the "only" wording, 4 of 6 does not.
    if (2 * closer <= scored) {
        return verdict + "only " + std::to_string(closer) + of + ", so its lead rests on a few of them.";
    }
    return verdict + std::to_string(closer) + of + ".";
}

// Fixes the order of the sections and explains the measures at the end. The plan must have at
// least one origin, because the training size and time of origin 0 are read without a check.
void writeBacktestReport(std::ostream& out, const ObservationTable& data, const std::string& source,
                         const Backtest& b) {
    const BacktestPlan& plan = b.plan;
    const std::size_t origins = plan.origins();
    out << "Backtest of " << counted(b.models.size(), "model", "models") << " on " << source << "\n";
    writeDataSummary(out, data);
    out << "Origins: " << origins << ", " << (origins == 1 ? "at " : "from ") << timeText(originTime(data, plan, 0));
    if (origins > 1) {
        out << " to " << timeText(originTime(data, plan, origins - 1));
    }
    out << " (training on the first " << plan.trainingSize(0);
    // With a single origin the first and last training sets are the same, so the range is cut down
    // to one number, as with the times before it.
    if (origins > 1) {
        out << " to " << plan.trainingSize(origins - 1);
    }
    out << " observations)\n"
        << "Predicted: the next " << counted(plan.holdout, "observation", "observations") << " after each origin\n"
        << "Smallest training set: " << plan.smallestTraining << " observations (" << smallestTrainingReason(b) << ")\n"
        << "Bounds: " << percentText(b.options.confLevel) << " (analytic)\n\nModels\n";
    // Skipped models are listed here too, so that every name in the ranking has its description.
    std::vector<std::vector<std::string>> models;
    for (const ModelBacktest& model : b.models) {
        models.push_back({model.model.name, backtest::describeModel(model.model, b.options)});
    }
    writeColumns(out, models, 2);

    out << "\nRanking by divergence, lower is better\n";
    writeRanking(out, b);
    out << "\n" << backtestVerdict(b) << "\n\nBy horizon (observations ahead)\n";
    writeByHorizon(out, b);
    writeFailures(out, data, b);

    out << "\nDivergence: the survey-weighted Kullback-Leibler divergence of the held-out\n"
        << "observations from the predictions (the measure of the fit error), summed over origins\n"
        << "and horizons. Mean abs. error: of the predicted shares. Coverage: how many held-out\n"
        << "shares fell inside the model's " << percentText(b.options.confLevel)
        << " bounds. Those bounds are for the model's share, not for\n";
    // The closing note has to agree with the tables: "with noise" is explained only when survey
    // counts made it possible to compute.
    if (b.options.surveyCountsGiven) {
        out << "a new survey of it; \"with noise\" widens them by the sampling noise of a survey as large\n"
            << "as the held-out one.";
    } else {
        out << "a new survey of it, whose noise is unknown here: the data give no survey counts.";
    }
    out << " Fit error and parameters: the fit to the whole series and its\n"
        << "number of free parameters.\n";
}

void writeBacktestCsv(std::ostream& out, const Backtest& b) {
    const std::size_t H = b.plan.holdout;
    std::vector<std::string> heading{"rank",
                                     "model",
                                     "description",
                                     "divergence",
                                     "mean_absolute_error",
                                     "coverage",
                                     "coverage_with_noise",
                                     "nominal_level",
                                     "origins_scored",
                                     "origins",
                                     "fit_error",
                                     "free_parameters"};
    // The horizon columns are grouped by measure, not by horizon: a holdout of 2 gives
    // divergence_h1, divergence_h2, mean_absolute_error_h1 and so on. With the 12 columns before
    // and 2 after, a row has 14 + 4 * H fields.
    for (const char* measure : {"divergence", "mean_absolute_error", "coverage", "coverage_with_noise"}) {
        for (std::size_t h = 1; h <= H; ++h) {
            heading.push_back(std::string(measure) + "_h" + std::to_string(h));
        }
    }
    heading.push_back("estimated_seconds");
    heading.push_back("skipped");
    const auto writeRow = [&out](const std::vector<std::string>& fields) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            out << (i == 0 ? "" : ",") << csvField(fields[i]);
        }
        out << "\n";
    };
    writeRow(heading);
    const bool noise = b.options.surveyCountsGiven;
    // Marks a value that does not apply; csvNumber turns it into an empty field, which keeps the
    // later fields in their columns.
    const double nan = std::nan("");
    for (std::size_t m = 0; m < b.models.size(); ++m) {
        const ModelBacktest& model = b.models[m];
        const std::string rank = rankText(b, m);
        // The fields follow the order of the heading by position alone, so a column must be added
        // or moved in both lists. An unranked model gets an empty rank, since "-" is not a number.
        // A skipped model is given 0 scored origins outright, because subtracting its failures
        // would credit it with origins it never ran.
        std::vector<std::string> row{rank == "-" ? "" : rank,
                                     model.model.name,
                                     backtest::describeModel(model.model, b.options),
                                     csvNumber(model.total.totalDivergence()),
                                     csvNumber(model.total.meanAbsoluteError()),
                                     csvNumber(model.total.coverage()),
                                     csvNumber(noise ? model.total.coverageWithNoise() : nan),
                                     csvNumber(b.options.confLevel),
                                     std::to_string(model.skipped ? 0 : b.plan.origins() - model.failures.size()),
                                     std::to_string(b.plan.origins()),
                                     csvNumber(model.fitError.value_or(nan)),
                                     std::to_string(model.freeParameters)};
        // One loop for each measure, in the order of the heading. byHorizon needs exactly one
        // entry per horizon, or every field after it would land under the wrong column.
        for (const Scores& s : model.byHorizon) {
            row.push_back(csvNumber(s.totalDivergence()));
        }
        for (const Scores& s : model.byHorizon) {
            row.push_back(csvNumber(s.meanAbsoluteError()));
        }
        for (const Scores& s : model.byHorizon) {
            row.push_back(csvNumber(s.coverage()));
        }
        for (const Scores& s : model.byHorizon) {
            row.push_back(csvNumber(noise ? s.coverageWithNoise() : nan));
        }
        row.push_back(csvNumber(model.estimatedSeconds));
        row.push_back(model.skipped ? "1" : "0");
        writeRow(row);
    }
}

void writePredictionsCsv(std::ostream& out, const ObservationTable& data, const Backtest& b) {
    out << csvField(data.timeHeading) << " (origin),model,horizon," << csvField(data.timeHeading)
        << ",category,observed,predicted,lower,upper,surveys\n";
    for (const ModelBacktest& model : b.models) {
        for (const HeldOutPrediction& p : model.predictions) {
            // Each prediction spreads over one row per category, with the origin, model and
            // horizon repeated so that each row can be read alone. The prediction's vectors must
            // follow the category order of the table.
            for (std::size_t k = 0; k < data.categoryCount(); ++k) {
                const auto at = static_cast<Eigen::Index>(k);
                out << shortestNumber(originTime(data, b.plan, p.origin)) << ',' << csvField(model.model.name) << ','
                    << p.horizon << ',' << shortestNumber(data.times[p.observation]) << ','
                    << csvField(data.categories[k]) << ',' << shortestNumber(data.shares[p.observation][k]) << ','
                    << shortestNumber(p.share[at]) << ',' << shortestNumber(p.lower[at]) << ','
                    << shortestNumber(p.upper[at]) << ','
                    << shortestNumber(data.surveys.empty() ? 1.0 : data.surveys[p.observation]) << '\n';
            }
        }
    }
}

BacktestPlot backtestPlot(const Backtest& b, const std::string& source) {
    BacktestPlot plot;
    // Only the file name goes into the title, without its directories.
    plot.title = "Backtest, predicted against observed shares: " + std::filesystem::path(source).filename().string();
    plot.bandLabel = percentText(b.options.confLevel) + " bounds";
    plot.horizons = b.plan.holdout;
    for (std::size_t m = 0; m < b.models.size(); ++m) {
        const ModelBacktest& model = b.models[m];
        // Every model gets a panel in the order asked, even one without points, so a skipped model
        // stays visible. The reference stays valid because the next panel is added only in the
        // next round.
        BacktestPanel& panel = plot.panels.emplace_back();
        const std::string rank = rankText(b, m);
        // The divergence is appended to ranked and unranked titles alike, but not to a skipped
        // one: "2. csm1: divergence 0.013" against "csm1 (skipped: estimated above the budget)".
        panel.title = model.skipped
                          ? model.model.name + " (skipped: estimated above the budget)"
                          : (rank == "-" ? model.model.name + " (not ranked)" : rank + ". " + model.model.name) +
                                ": divergence " + divergenceText(model.total.totalDivergence());
        for (const HeldOutPrediction& p : model.predictions) {
            for (Eigen::Index k = 0; k < p.share.size(); ++k) {
                panel.points.push_back({p.observed[k], p.share[k], p.lower[k], p.upper[k], p.horizon});
            }
        }
    }
    return plot;
}

}  // namespace calyndra::cli
