#include "report/report.hpp"

#include "report/mlr_estimability.hpp"
#include "report/output_format.hpp"
#include "report/text_columns.hpp"
#include "report/wording.hpp"

#include "csm/model_selection.hpp"
#include "data/survey_series.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

namespace {

constexpr std::string_view kNotEstimable = "not estimable";

std::string timeText(double t) { return shortestNumber(t); }

// One row per extrapolation time: "share [lower, upper]" for every category, or
// "share [not estimable]" for a category whose bounds `boundsKnown` marks false.
void writeExtrapolation(std::ostream& out, const ObservationTable& data, const Extrapolation& e,
                        const std::string& timeHeading, const std::vector<bool>& boundsKnown = {}) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading{timeHeading};
    heading.insert(heading.end(), data.categories.begin(), data.categories.end());
    rows.push_back(heading);
    for (Eigen::Index j = 0; j < e.times.size(); ++j) {
        std::vector<std::string> row{timeText(e.times[j])};
        for (Eigen::Index k = 0; k < e.predicted.cols(); ++k) {
            const auto category = static_cast<std::size_t>(k);
            const bool known = category >= boundsKnown.size() || boundsKnown[category];
            row.push_back(fixedNumber(e.predicted(j, k), 4) + " [" +
                          (known ? fixedNumber(e.lower(j, k), 4) + ", " + fixedNumber(e.upper(j, k), 4)
                                 : std::string(kNotEstimable)) +
                          "]");
        }
        rows.push_back(row);
    }
    writeColumns(out, rows);
}

// The report's prose lines stay within this many characters.
constexpr std::size_t kProseWidth = 88;

// text broken into lines of at most kProseWidth characters at its spaces, the first line
// after `first`, the others after `rest`.
void writeWrapped(std::ostream& out, const std::string& text, const std::string& first = "",
                  const std::string& rest = "  ") {
    std::istringstream words(text);
    std::string line = first;
    bool empty = true;
    for (std::string word; words >> word;) {
        if (!empty && line.size() + 1 + word.size() > kProseWidth) {
            out << line << "\n";
            line = rest;
            empty = true;
        }
        line += (empty ? "" : " ") + word;
        empty = false;
    }
    out << line << "\n";
}

// The free parameters against the observed years: below the years the chain needs, the
// shares leave it open whatever the fit.
void writeIdentificationWarning(std::ostream& out, const ObservationTable& data, std::int64_t memory) {
    const auto K = static_cast<std::uint32_t>(data.categoryCount());
    const auto m = static_cast<std::uint32_t>(memory);
    const std::uint64_t observed = csm::observedYears(surveySeriesOf(data));
    const std::uint64_t needed = csm::yearsToIdentify(K, m);
    if (observed >= needed) {
        return;
    }
    writeWrapped(out,
                 counted(observed, "observed year is", "observed years are") + " too few to pin down a chain of " +
                     counted(K, "category", "categories") + " with memory " + std::to_string(m) +
                     " (it needs at least " + std::to_string(needed) +
                     " even without survey noise); many chains fit these shares equally well and may "
                     "extrapolate differently.",
                 "Warning: ");
}

// The fit error with AIC and BIC, and what they may be compared with.
void writeFitError(std::ostream& out, const ObservationTable& data, std::int64_t memory, double fitError) {
    const data::SurveySeries counts = surveySeriesOf(data);
    const double surveys = counts.nbrSurveys.sum();
    const csm::InformationCriteria c = csm::informationCriteria(
        fitError, static_cast<std::uint32_t>(data.categoryCount()), static_cast<std::uint32_t>(memory), surveys);
    out << "Fit error: " << generalNumber(fitError) << "; AIC " << generalNumber(c.aic) << ", BIC "
        << generalNumber(c.bic) << " (" << counted(c.parameters, "free parameter", "free parameters") << ", "
        << generalNumber(surveys) << (surveys == 1.0 ? " survey" : " surveys") << ")\n";
    writeWrapped(out,
                 "AIC and BIC compare only models fitted to these same data: the fit error is the negative "
                 "log-likelihood up to a constant that depends on the data alone.",
                 "  ");
}

// "the staged fit from that start, the global fit of memory 0, ... and 10 refinements of
// the best fit found": the kinds of start, as many as ran.
std::string startsText(const csm::GlobalFitDiagnostics& d, std::int64_t memory, std::uint64_t seed) {
    using csm::StartKind;
    std::vector<std::string> parts{"the staged fit from that start"};
    if (d.startsOf(StartKind::LowerMemory) > 0) {
        parts.push_back("the global fit of memory " + std::to_string(memory - 1));
    }
    if (d.startsOf(StartKind::OneStep) > 0) {
        parts.push_back("a one-step fit of consecutive years");
    }
    if (d.startsOf(StartKind::Random) > 0) {
        parts.push_back(counted(d.startsOf(StartKind::Random), "random start", "random starts") + " (seed " +
                        std::to_string(seed) + ")");
    }
    if (d.startsOf(StartKind::Refinement) > 0) {
        parts.push_back(counted(d.startsOf(StartKind::Refinement), "refinement", "refinements") +
                        " of the best fit found");
    }
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return text;
}

// How the global fit came about and how sure it is: the starts, how many of them reached
// the best value, the staged fit alone against it, and whether the result is stationary.
void writeGlobalFit(std::ostream& out, const ObservationTable& data, const CsmSettings& settings,
                    const csm::GlobalFitDiagnostics& d, double fitError) {
    writeWrapped(out, startsText(d, settings.memory, settings.seed) + ", the best kept", "Global fit: ");
    writeFitError(out, data, settings.memory, fitError);
    out << "  " << d.reachedBest << " of " << d.starts << " starts reached the best fit\n";
    // Within the tolerance the fit counts starts that reached the best by, a staged value
    // is the same fit, not a worse one; a value that is not a number is never the same.
    if (csm::reachesBest(d.stagedValue, fitError)) {
        out << "  the staged fit alone reaches it too\n";
    } else {
        out << "  the staged fit alone ends at " << generalNumber(d.stagedValue) << "\n";
    }
    if (d.failedStarts > 0) {
        out << "  " << counted(d.failedStarts, "start", "starts") << " failed and "
            << (d.failedStarts == 1 ? "was" : "were") << " skipped\n";
    }
    out << "  KKT residual: " << generalNumber(d.kktResidual)
        << (d.stationary ? ", a stationary point\n"
                         : ", not a stationary point: the fit may fall short of an optimum\n");
}

// Fits of other starts that the data cannot tell from the best but that part ways with it
// over the extrapolated periods: which one share differs most, and where.
void writeNearBestNote(std::ostream& out, const ObservationTable& data, const csm::GlobalFitDiagnostics& d,
                       const Extrapolation& e) {
    const csm::NearBestSpread& spread = d.nearBestSpread;
    const auto period = static_cast<Eigen::Index>(spread.period);
    if (d.nearBestFits == 0 || !(spread.largestShareDifference > kDistinctExtrapolation) || period >= e.times.size() ||
        spread.category >= data.categoryCount()) {
        return;
    }
    out << "\n";
    writeWrapped(out,
                 "Note: " + counted(d.nearBestFits, "other fit", "other fits") + " among the starts ended within " +
                     fixedNumber(csm::nearBestMargin(), 2) +
                     " of the best fit error, closer than these data can tell apart (a likelihood-ratio test at "
                     "95%), yet extrapolate differently: a share differs from the best fit's by up to " +
                     fixedNumber(spread.largestShareDifference, 4) + " (" + data.categories[spread.category] + " in " +
                     timeText(e.times[period]) +
                     "). The bounds below take in those of these fits that their level admits.",
                 "", "");
}

// What the fitted matrix can and cannot say: shares over time fix the path of the shares,
// and many chains can trace the same path.
void writeAggregateNote(std::ostream& out, const csm::GlobalFitDiagnostics& d) {
    if (d.matrixSpread > kOpenMatrixSpread) {
        out << "\nNote: the starts that reached the best fit disagree on some transition probability by up\n"
            << "to " << fixedNumber(d.matrixSpread, 4) << " (more than " << generalNumber(kOpenMatrixSpread)
            << "): the shares leave the matrix open. Many chains trace this\n"
            << "same path of the shares; the matrix above is one of them, not a finding about how\n"
            << "individuals move between categories.\n";
        return;
    }
    out << "\nNote: a chain fitted to aggregate shares describes the path of the shares, not how\n"
        << "individuals move between categories.";
    // One start cannot disagree with itself: a spread of 0 then says nothing.
    if (d.reachedBest < 2 && d.starts > 1) {
        out << " Only one start reached the best fit, so whether\n"
            << "other matrices fit the shares as well is untested (more --starts tell).";
    }
    out << "\n";
}

// Memory leaves many chains on nearly the same path; the best of them fits the survey
// noise best, so its likelihood-ratio region can leave the truth's own fit out (measured
// by `calyndra calibrate`, docs/calibration.md).
void writeMemoryBoundsNote(std::ostream& out, const CsmSettings& settings) {
    if (settings.memory == 0 || settings.deltaBounds || settings.bootstrapIterations > 0) {
        return;
    }
    out << "\n";
    writeWrapped(out,
                 "Note: with memory the profile bounds run short of their level where the path bends from its "
                 "start. On series drawn from a known three-category chain of memory 1, 95% bounds held the true "
                 "shares 89% to 93% of the time in the first half of the fitted years, and about 95% later and "
                 "ahead: many chains trace nearly the same path, the best of them fits the survey noise best, and "
                 "the true chain's own fit often lies outside the region around it.",
                 "", "");
}

}  // namespace

void writeDataSummary(std::ostream& out, const ObservationTable& data) {
    const auto [first, last] = std::ranges::minmax(data.times);
    std::string names;
    for (const auto& name : data.categories) {
        names += (names.empty() ? "" : ", ") + name;
    }
    out << "Observations: " << data.observationCount() << " from " << timeText(first) << " to " << timeText(last)
        << (data.surveys.empty() ? " (one survey each)" : "") << "\n";
    out << "Categories: " << names << "\n";
}

std::string extendedStateName(const ObservationTable& data, std::uint64_t e, std::int64_t memory) {
    const std::uint64_t K = data.categoryCount();
    std::string name;
    for (std::int64_t lag = 0; lag <= memory; ++lag) {
        const std::string& state = data.categories[e % K];
        name = lag == 0 ? state : state + ">" + name;
        e /= K;
    }
    return name;
}

void writeCsmReport(std::ostream& out, const ObservationTable& data, const CsmSettings& settings,
                    const CsmResult& result) {
    out << "Cross-sectional Markov model fitted to " << settings.source << "\n";
    writeDataSummary(out, data);
    out << "Memory: " << settings.memory
        << "; start: " << (settings.useMma ? "Method of Moving Asymptotes" : "the model's guessed transition matrix")
        << "\n";
    writeIdentificationWarning(out, data, settings.memory);
    if (settings.global) {
        writeGlobalFit(out, data, settings, *settings.global, result.fitError);
    } else {
        writeFitError(out, data, settings.memory, result.fitError);
    }
    out << "\n";

    const auto D = static_cast<std::uint64_t>(result.initialState.size());
    out << "Fitted chain: initial distribution and one-year transition probabilities\n"
        << (settings.memory == 0 ? "(row: current state; columns: next state)\n"
                                 : "(row: history, earlier>current state; columns: next state)\n");
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading{"from", "initial"};
    heading.insert(heading.end(), data.categories.begin(), data.categories.end());
    rows.push_back(heading);
    for (std::uint64_t e = 0; e < D; ++e) {
        std::vector<std::string> row{extendedStateName(data, e, settings.memory),
                                     fixedNumber(result.initialState[static_cast<Eigen::Index>(e)], 4)};
        for (Eigen::Index k = 0; k < result.transition.rows(); ++k) {
            row.push_back(fixedNumber(result.transition(k, static_cast<Eigen::Index>(e)), 4));
        }
        rows.push_back(row);
    }
    writeColumns(out, rows);
    if (settings.global) {
        writeAggregateNote(out, *settings.global);
        writeNearBestNote(out, data, *settings.global, result.extrapolation);
        writeMemoryBoundsNote(out, settings);
    }

    // The global fit's bounds are profile-likelihood bounds, and its bootstrap's resamples
    // are parametric (csm::worksheetOptions); the staged fit keeps vantorelCSM's.
    std::string method;
    if (settings.bootstrapIterations > 0) {
        method = (settings.global ? "parametric bootstrap, " : "bootstrap, ") +
                 std::to_string(settings.bootstrapIterations) + " iterations";
    } else {
        method = !settings.global ? "analytic" : settings.deltaBounds ? "delta method" : "profile likelihood";
    }
    out << "\nShares by year with " << percentText(settings.confLevel) << " bounds (" << method << ")\n";
    if (result.extrapolation.times.size() == 0) {
        out << "  none: no periods to extrapolate (see --extrap)\n";
        return;
    }
    writeExtrapolation(out, data, result.extrapolation, data.timeHeading);
}

void writeMlrReport(std::ostream& out, const ObservationTable& data, const MlrSettings& settings,
                    const MlrResult& result) {
    out << "Multinomial logistic regression fitted to " << settings.source << "\n";
    writeDataSummary(out, data);
    out << "Fit error: " << generalNumber(result.fitError) << "\n";
    const Eigen::Index M = result.A.size();
    if (M > 0) {
        // At an optimum the gradient is rounding noise, which would only distract.
        const mlr::Stationarity s = mlrStationarity(data, result);
        if (s.newtonDecrease <= mlr::kStationaryDecrease) {
            out << "  gradient at the fit: a stationary point (a Newton step would lower the fit error by less than "
                << generalNumber(mlr::kStationaryDecrease) << ")\n";
        } else {
            out << "  gradient at the fit: largest entry " << generalNumber(s.largestGradient)
                << "; a Newton step would lower the fit error by " << generalNumber(s.newtonDecrease)
                << ": not a stationary point, the fit falls short of the optimum\n";
        }
    }
    out << "\n";

    const MlrEstimability estimability = mlrEstimability(data, result);
    if (M > 0) {
        out << "Coefficients: log(share / share of " << data.categories[0] << ") = A + B * " << data.timeHeading
            << ", with standard errors\n";
        std::vector<std::vector<std::string>> rows{{"category", "A", "s.e.", "B", "s.e."}};
        // A coefficient the data cannot estimate has no value to show: the fit's is where the
        // optimizer stopped, and its variance of 0 is none.
        const auto cells = [&](double value, Eigen::Index i) -> std::vector<std::string> {
            if (!estimability.coefficient[static_cast<std::size_t>(i)]) {
                return {std::string(kNotEstimable), ""};
            }
            return {generalNumber(value), generalNumber(std::sqrt(result.covariance(i, i)))};
        };
        for (Eigen::Index k = 0; k < M; ++k) {
            std::vector<std::string> row{data.categories[static_cast<std::size_t>(k + 1)]};
            for (auto&& cell : cells(result.A[k], k)) {
                row.push_back(cell);
            }
            for (auto&& cell : cells(result.B[k], M + k)) {
                row.push_back(cell);
            }
            rows.push_back(row);
        }
        writeColumns(out, rows);
        for (const std::string& reason : estimability.reasons) {
            writeWrapped(out, reason, "  ", "    ");
        }
        out << "\n";
    }

    out << "Predicted shares with " << percentText(settings.confLevel) << " bounds\n";
    if (result.extrapolation.times.size() == 0) {
        out << "  none: no times to predict (see --at)\n";
        return;
    }
    writeExtrapolation(out, data, result.extrapolation, data.timeHeading, estimability.bounds);
    if (std::ranges::any_of(estimability.bounds, [](bool known) { return !known; })) {
        writeWrapped(out, "Bounds not estimable rest on coefficients the data cannot estimate (above).", "  ", "    ");
    }
}

}  // namespace calyndra::cli
