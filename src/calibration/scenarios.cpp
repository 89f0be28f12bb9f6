/*
 * Builds the fixed inputs of a coverage study: known chains paired with survey designs, and the
 * methods to try on them. The chains come from written transition tables, which fromRows turns
 * column-stochastic, or from the rule that memoryOneChain expands over all histories.
 * studyScenarios joins each chain to a design and a seed, while studyMethods copies a template and
 * alters it between copies, so the order of its statements matters. coverageNames labels a
 * method's results in the order in which the study produces them.
 */
#include "calibration/scenarios.hpp"

#include "csm/state_space.hpp"

#include <cmath>
#include <utility>

namespace calyndra::calibration {

namespace {

// A column-stochastic matrix from rows that list, for each current state, where it goes
// (rows sum to 1, as chains are usually written).
Eigen::MatrixXd fromRows(std::initializer_list<std::initializer_list<double>> rows) {
    // The number of rows sizes both dimensions, so each row must list exactly K values: a longer
    // one would write outside the matrix and a shorter one would leave entries unset.
    const auto K = static_cast<Eigen::Index>(rows.size());
    Eigen::MatrixXd T(K, K);
    Eigen::Index from = 0;
    for (const auto& row : rows) {
        Eigen::Index to = 0;
        for (double v : row) {
            // Row and column swap on the way in: the row {0.90, 0.10} of k2 becomes column 0, so
            // T(1, 0) = 0.10 is the move from state 0 to state 1.
            T(to++, from) = v;
        }
        ++from;
    }
    return T;
}

Eigen::VectorXd vec(std::initializer_list<double> v) {
    Eigen::VectorXd x(static_cast<Eigen::Index>(v.size()));
    Eigen::Index i = 0;
    for (double e : v) {
        x[i++] = e;
    }
    return x;
}

// A memory-1 chain: from history (previous, current) stay with `stay` when the two agree and
// `switchedStay` when the state just changed, the rest spread by `spread` over the others.
KnownChain memoryOneChain(double stay, double switchedStay, const Eigen::VectorXd& start) {
    const auto K = static_cast<std::uint32_t>(start.size());
    const csm::StateSpace s(K, 1);
    std::vector<double> theta(s.P, 0.0);
    // A history is numbered previous * K + current: with K = 3, e = 5 means previous 1 and current
    // 2.
    for (std::uint32_t e = 0; e < s.D; ++e) {
        const std::uint32_t current = e % K;
        const std::uint32_t previous = e / K;
        const double keep = current == previous ? stay : switchedStay;
        for (std::uint32_t j = 0; j < K; ++j) {
            // The rest goes mostly back to the previous state, so that memory matters.
            const double rest = 1.0 - keep;
            double v = 0.0;
            // With K = 3, stay 0.92 and switchedStay 0.75, a settled history keeps 0.92 and sends
            // 0.08 / 2 = 0.04 to each other state. After a switch 0.75 stays, 0.6 * 0.25 = 0.15
            // returns to the previous state and 0.4 * 0.25 = 0.10 goes to the third.
            if (j == current) {
                v = keep;
            } else if (K == 2) {
                // Two categories leave one other state to take the whole rest. Without this branch
                // a switched history would give it only 0.6 of the rest, and the scaling below
                // would then distort the stay probability.
                v = rest;
            } else if (j == previous) {
                v = 0.6 * rest;
            } else {
                v = (current == previous ? 1.0 : 0.4) * rest / static_cast<double>(current == previous ? K - 1 : K - 2);
            }
            theta[K * e + j] = v;
        }
        // With two or more categories the values already sum to 1 up to rounding, so the division
        // only evens out that rounding.
        double sum = 0.0;
        for (std::uint32_t j = 0; j < K; ++j) {
            sum += theta[K * e + j];
        }
        for (std::uint32_t j = 0; j < K; ++j) {
            theta[K * e + j] /= sum;
        }
    }
    KnownChain chain;
    chain.K = K;
    chain.m = 1;
    chain.T = csm::extendedTransitionMatrix(theta, K, 1);
    // The first year's shares spread over the histories ending in each state, as if the
    // year before had the same shares.
    chain.pi.resize(static_cast<Eigen::Index>(s.D));
    // With start (0.7, 0.3), history 1 (previous 0, current 1) gets 0.3 * 0.7 = 0.21 and history 3
    // gets 0.3 * 0.3 = 0.09. Together they give back the 0.3 of state 1, which holds as long as
    // start sums to 1.
    for (std::uint32_t e = 0; e < s.D; ++e) {
        chain.pi[static_cast<Eigen::Index>(e)] =
            start[static_cast<Eigen::Index>(e % K)] * start[static_cast<Eigen::Index>(e / K)];
    }
    return chain;
}

SurveyDesign everyYear(double first, int years, double surveys) {
    SurveyDesign d;
    for (int y = 0; y < years; ++y) {
        d.years.push_back(first + y);
        d.surveys.push_back(surveys);
    }
    return d;
}

// The two lists pair up by position. Their lengths are not compared here but later, in
// runStudyCase and simulateSeries.
SurveyDesign withGaps(std::vector<double> years, std::vector<double> surveys) {
    return {std::move(years), std::move(surveys)};
}

}  // namespace

std::vector<Scenario> studyScenarios(std::uint64_t series) {
    const Eigen::MatrixXd k2 = fromRows({{0.90, 0.10}, {0.15, 0.85}});
    const Eigen::MatrixXd k3 = fromRows({{0.90, 0.07, 0.03}, {0.05, 0.85, 0.10}, {0.02, 0.08, 0.90}});
    // The exact zeros put the true parameters on the boundary of the probability range. Each state
    // can still be reached from the others through the cycle 0, 1, 2, 0.
    const Eigen::MatrixXd k3zero = fromRows({{0.92, 0.08, 0.00}, {0.00, 0.90, 0.10}, {0.05, 0.00, 0.95}});
    const Eigen::MatrixXd k4 = fromRows(
        {{0.88, 0.06, 0.04, 0.02}, {0.05, 0.85, 0.06, 0.04}, {0.03, 0.05, 0.87, 0.05}, {0.02, 0.03, 0.05, 0.90}});
    const Eigen::MatrixXd k5 = fromRows({{0.86, 0.05, 0.04, 0.03, 0.02},
                                         {0.04, 0.84, 0.05, 0.04, 0.03},
                                         {0.03, 0.04, 0.85, 0.05, 0.03},
                                         {0.02, 0.03, 0.05, 0.86, 0.04},
                                         {0.02, 0.02, 0.03, 0.05, 0.88}});
    const Eigen::MatrixXd k5zero = fromRows({{0.90, 0.10, 0.00, 0.00, 0.00},
                                             {0.00, 0.88, 0.12, 0.00, 0.00},
                                             {0.00, 0.00, 0.90, 0.10, 0.00},
                                             {0.00, 0.00, 0.00, 0.92, 0.08},
                                             {0.06, 0.00, 0.00, 0.00, 0.94}});
    const std::vector<double> unequal12{30, 80, 150, 400, 60, 1000, 250, 90, 2000, 500, 120, 700};
    std::vector<Scenario> grid;
    // Each scenario gets the caller's series count and a seed of its own. Keep the seeds distinct
    // when adding one, or two scenarios would draw from the same streams.
    auto add = [&](std::string name, std::string description, KnownChain truth, SurveyDesign design,
                   std::uint64_t seed) {
        grid.push_back({std::move(name), std::move(description), {std::move(truth), std::move(design), series, seed}});
    };
    add("k2-m0-15y-n300", "2 categories, 15 years, 300 surveys a year", memorylessChain(k2, vec({0.7, 0.3})),
        everyYear(2000, 15, 300), 101);
    add("k2-m0-6y-n100", "2 categories, 6 years, 100 surveys a year", memorylessChain(k2, vec({0.7, 0.3})),
        everyYear(2000, 6, 100), 102);
    add("k3-m0-15y-n300", "3 categories, 15 years, 300 surveys a year", memorylessChain(k3, vec({0.6, 0.3, 0.1})),
        everyYear(2000, 15, 300), 103);
    add("k3-m0-15y-n300-zeros", "3 categories with zero transitions, 15 years, 300 a year",
        memorylessChain(k3zero, vec({0.6, 0.3, 0.1})), everyYear(2000, 15, 300), 104);
    // Eight observations from 2000 through 2013 span 14 grid years, so six of those years have no
    // survey.
    add("k3-m0-8y-gaps-n30", "3 categories, 8 observed years over 14 with gaps, 30 a year",
        memorylessChain(k3, vec({0.6, 0.3, 0.1})),
        withGaps({2000, 2001, 2003, 2006, 2007, 2009, 2012, 2013}, std::vector<double>(8, 30.0)), 105);
    add("k3-m0-25y-n5000", "3 categories, 25 years, 5000 surveys a year", memorylessChain(k3, vec({0.6, 0.3, 0.1})),
        everyYear(2000, 25, 5000), 106);
    // everyYear supplies only the twelve years here; its count of 1 is dropped in favour of
    // unequal12.
    add("k3-m0-12y-unequal", "3 categories, 12 years, 30 to 2000 surveys", memorylessChain(k3, vec({0.6, 0.3, 0.1})),
        withGaps(everyYear(2000, 12, 1).years, unequal12), 107);
    add("k4-m0-15y-n500", "4 categories, 15 years, 500 surveys a year", memorylessChain(k4, vec({0.4, 0.3, 0.2, 0.1})),
        everyYear(2000, 15, 500), 108);
    add("k5-m0-20y-n1000", "5 categories, 20 years, 1000 surveys a year",
        memorylessChain(k5, vec({0.3, 0.25, 0.2, 0.15, 0.1})), everyYear(2000, 20, 1000), 109);
    add("k5-m0-10y-gaps-zeros", "5 categories with zero transitions, 10 years over 16, 200 to 1500",
        memorylessChain(k5zero, vec({0.3, 0.25, 0.2, 0.15, 0.1})),
        withGaps({2000, 2001, 2002, 2004, 2006, 2008, 2009, 2011, 2013, 2015},
                 {200, 400, 1500, 300, 800, 200, 1000, 600, 400, 1200}),
        110);
    add("k2-m1-15y-n500", "2 categories, memory 1, 15 years, 500 a year", memoryOneChain(0.92, 0.75, vec({0.7, 0.3})),
        everyYear(2000, 15, 500), 111);
    add("k3-m1-20y-n1000", "3 categories, memory 1, 20 years, 1000 a year",
        memoryOneChain(0.92, 0.75, vec({0.6, 0.3, 0.1})), everyYear(2000, 20, 1000), 112);
    // Same chain and survey size as the 20-year case above, so that the two differ in length and
    // seed alone.
    add("k3-m1-11y-n1000", "3 categories, memory 1, 11 years (too few to pin it down), 1000 a year",
        memoryOneChain(0.92, 0.75, vec({0.6, 0.3, 0.1})), everyYear(2000, 11, 1000), 113);
    return grid;
}

std::vector<Method> studyMethods(std::uint32_t memory, std::uint32_t replicates) {
    std::vector<Method> methods;
    // push_back stores a copy, so a later change to the template reaches only the methods pushed
    // after it, and a setting carries on until it is reset.
    Method staged;
    staged.memory = memory;
    staged.name = "staged-analytic";
    methods.push_back(staged);
    staged.name = "staged-bootstrap";
    staged.options.bootstrapIterations = replicates;
    methods.push_back(staged);

    Method global;
    global.memory = memory;
    global.options.global.emplace();
    global.name = "global-delta";
    methods.push_back(global);
    global.name = "global-profile";
    global.options.analytic = csm::AnalyticInterval::Profile;
    methods.push_back(global);
    global.name = "global-profile-calibrated";
    global.calibrationReplicates = replicates;
    methods.push_back(global);
    // This reset must precede the posterior entry: scoreOwnBounds tests the calibration replicates
    // first, and a count left over would give calibrated profile bounds again.
    global.calibrationReplicates = 0;
    global.name = "global-posterior";
    global.posteriorDraws = 2000;
    methods.push_back(global);
    // With both counts back at zero, the bootstrap methods below go through scorePipeline instead
    // of scoreOwnBounds.
    global.posteriorDraws = 0;
    global.options.analytic = csm::AnalyticInterval::Delta;
    global.name = "global-bayes";
    global.options.bootstrapIterations = replicates;
    methods.push_back(global);
    global.name = "global-parametric";
    global.options.resampling = csm::BootstrapResampling::Parametric;
    global.options.interval = csm::BootstrapInterval::Percentile;
    // The studentized interval below needs this, as the bootstrap-t method scales each replicate
    // by its own standard error.
    global.options.replicateStandardErrors = true;
    global.intervals = {csm::BootstrapInterval::Percentile, csm::BootstrapInterval::BiasCorrected,
                        csm::BootstrapInterval::Studentized, csm::BootstrapInterval::PercentileOrProfile};
    methods.push_back(global);
    return methods;
}

std::vector<std::string> coverageNames(const Method& method) {
    // This condition mirrors the one by which fitAndScore and runStudyCase choose between one
    // coverage and one per interval; change them together, or names and coverages no longer line
    // up. With zero replicates, global-parametric has one row despite its four intervals.
    if (method.options.bootstrapIterations == 0 || method.intervals.empty()) {
        return {method.name};
    }
    std::vector<std::string> names;
    for (csm::BootstrapInterval interval : method.intervals) {
        // An interval kind without a case adds no name, so a new kind needs one here to keep the
        // names in step with the coverages.
        switch (interval) {
            case csm::BootstrapInterval::Envelope: names.push_back(method.name + "/envelope"); break;
            case csm::BootstrapInterval::Percentile: names.push_back(method.name + "/percentile"); break;
            case csm::BootstrapInterval::BiasCorrected: names.push_back(method.name + "/bc"); break;
            case csm::BootstrapInterval::Studentized: names.push_back(method.name + "/t"); break;
            case csm::BootstrapInterval::PercentileOrProfile:
                names.push_back(method.name + "/percentile+profile");
                break;
        }
    }
    return names;
}

}  // namespace calyndra::calibration
