/*
 * Scores a fit's confidence bounds by simulation. The first function treats the fitted chain as a
 * known truth, draws series from it on the user's years and survey counts, and refits them with
 * options rebuilt from the command's settings. It returns one Coverage, which the second function
 * turns into text. The two share an indexing rule: level 0 is the single level asked for, bucket 0
 * the fitted years and bucket h the year h ahead.
 */
#include "commands/bounds_check.hpp"

#include "report/output_format.hpp"
#include "report/text_columns.hpp"
#include "report/wording.hpp"
#include "run/counting_monitor.hpp"

#include "calibration/study.hpp"
#include "csm/state_space.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>

namespace calyndra::cli {

calibration::Coverage checkBounds(const ObservationTable& data, const CsmSettings& settings, const CsmResult& fit,
                                  std::uint32_t starts, std::uint64_t series) {
    const auto K = static_cast<std::uint32_t>(data.categoryCount());
    const auto m = static_cast<std::uint32_t>(settings.memory);
    // The fitted chain is the truth: the transition groups are the compact matrix's columns.
    const Eigen::MatrixXd& C = fit.transition;
    // Eigen stores a MatrixXd column by column, so this flat copy keeps each column, one
    // transition group, contiguous.
    const std::vector<double> theta(C.data(), C.data() + C.size());
    calibration::StudyCase study;
    study.truth.K = K;
    study.truth.m = m;
    study.truth.T = csm::extendedTransitionMatrix(theta, K, m);
    study.truth.pi = fit.initialState;
    study.design.years = data.times;
    // Without survey counts each year weighs as one survey, which keeps this vector as long as the
    // years.
    study.design.surveys = data.surveys.empty() ? std::vector<double>(data.times.size(), 1.0) : data.surveys;
    study.series = series;
    study.seed = settings.seed;
    // With a single level, the report can read its rates at level index 0.
    study.levels = {settings.confLevel};

    std::optional<csm::GlobalFitOptions> global;
    if (settings.global) {
        global.emplace();
        global->starts = starts;
        global->seed = settings.seed;
    }
    calibration::Method method;
    method.name = "csm";
    method.memory = m;
    method.options = csm::worksheetOptions(
        0, settings.confLevel, static_cast<std::uint32_t>(settings.bootstrapIterations), settings.useMma, global);
    // Set after worksheetOptions, whose result it changes.
    if (settings.deltaBounds) {
        method.options.analytic = csm::AnalyticInterval::Delta;
    }

    CountingMonitor monitor("csm", "csm: checking the bounds, series");
    // Declared after the monitor it refers to, so it is destroyed first.
    const numerics::MonitoredCall call(monitor);
    return calibration::runStudyCase(study, method,
                                     [&](std::uint64_t done) {
                                         monitor.update(done, series);
                                         numerics::reportProgress({"check", -1, done, series});
                                     })
        .front();
}

void writeBoundsCheck(std::ostream& out, double confLevel, std::uint32_t memory, const calibration::Coverage& c) {
    // Failures are counted apart from the scored series: 198 scored and 2 failed make 200 drawn.
    const std::uint64_t n = c.series + c.failures;
    out << "\nCheck of the bounds on " << counted(n, "series", "series")
        << " drawn from the fitted chain, with these years and survey counts, each refitted as above:\n";
    out << "  the " << percentText(confLevel) << " bounds held the simulated truth in " << rateText(c.rate(0, 0))
        << " of fitted years and " << rateText(c.rate(0, 5)) << " five years ahead\n";
    out << "  years ahead:";
    // Starts at 1 because bucket 0, the fitted years, is already reported above.
    for (std::size_t h = 1; h < calibration::kBuckets; ++h) {
        out << "  " << h << ": " << rateText(c.rate(0, h));
    }
    out << "\n";
    if (c.failures > 0) {
        out << "  " << counted(c.failures, "series", "series") << " could not be fitted and "
            << (c.failures == 1 ? "is" : "are") << " left out\n";
    }
    // Two Monte Carlo standard errors, the series taken as the draws; where the series show
    // no spread to measure (one series, or every share held), the binomial noise of one
    // share a series.
    auto noise = [&](std::size_t bucket) {
        // The fallback at level 0.95 with 200 series is 2 * sqrt(0.95 * 0.05 / 200), about 0.031,
        // or 3.1 points. Taking at least one series avoids a division by zero when no refit
        // succeeded.
        const double se = c.standardError(0, bucket, bucket);
        return std::isfinite(se) && se > 0.0
                   ? 2.0 * se
                   : 2.0 * std::sqrt(confLevel * (1.0 - confLevel) /
                                     static_cast<double>(std::max<std::uint64_t>(c.series, 1)));
    };
    out << "  With " << c.series << " series these rates are good to about +-" << rateText(noise(0))
        << " in the fitted years and +-" << rateText(noise(5))
        << " five years ahead; a rate well below the level means the bounds are too narrow for data like these.\n";
    // The caveat holds for chains with memory, so memory 0 prints nothing more.
    if (memory > 0) {
        // The fitted chain is one of many optima on nearly the same path, and its own rises
        // are not the truth's (docs/calibration.md, "Why memory 1 falls short").
        out << "  With memory the check draws from one of many chains that fit about as well: on series from a "
               "known chain it read about 2 points low in the fitted years and 3 to 4 five years ahead.\n";
    }
}

}  // namespace calyndra::cli
