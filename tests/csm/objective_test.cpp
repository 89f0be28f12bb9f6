#include "csm/objective.hpp"

#include "csm/state_space.hpp"
#include "data/survey_series.hpp"
#include "numerics/check.hpp"
#include "support/finite_differences.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::csm {
namespace {

using data::SurveySeries;
using numerics::DataException;
using test_support::asRow;
using test_support::centralDifferences;
using test_support::DifferenceTolerance;
using test_support::matchesDifferences;
using test_support::relativeSteps;

// A few roundings of values of order one.
constexpr double kRoundingTol = 1e-14;
// Central differences with step h = 1e-4 |x_i|, relative so that no point leaves the
// positive parameters. Truncation: about (1e-4)^2 relative even where f bends on the
// scale of x_i itself (the logarithm of a model share made of one near-zero parameter),
// bounded by 1e-6 of the derivative. Rounding: two values of f, each good to about
// 1e-14 relative (sums of a few hundred terms), divided by 2h; for near-zero parameters
// this term dominates, since moving them changes f in its last digits only.
constexpr double kRelativeStep = 1e-4;
constexpr DifferenceTolerance kDifferenceTol{.truncation = 1e-6, .evaluation = 1e-14};
// The Hessian from nested numbers adds the same terms in a different grouping for
// (i, j) and (j, i): a few hundred roundings at most on terms of order of the entries.
constexpr double kSymmetryTol = 1e-10;

// Builds the year grid of a series given as worksheet rows (one distribution per row).
SurveySeries grid(const std::vector<double>& times, const std::vector<std::vector<double>>& rows,
                  const std::vector<double>& counts) {
    Eigen::MatrixXd distributions(static_cast<Eigen::Index>(rows.size()), static_cast<Eigen::Index>(rows[0].size()));
    for (std::size_t t = 0; t < rows.size(); ++t) {
        for (std::size_t k = 0; k < rows[t].size(); ++k) {
            distributions(static_cast<Eigen::Index>(t), static_cast<Eigen::Index>(k)) = rows[t][k];
        }
    }
    const SurveySeries series = SurveySeries::fromObservations(
        Eigen::Map<const Eigen::VectorXd>(times.data(), static_cast<Eigen::Index>(times.size())), distributions,
        Eigen::Map<const Eigen::VectorXd>(counts.data(), static_cast<Eigen::Index>(counts.size())));
    std::vector<std::uint64_t> yearIndex;
    return data::toYearGrid(series, yearIndex);
}

// The worked example: K = 2, m = 0, two years with 10 and 20 surveys.
const std::vector<double> kWorkedX = {0.9, 0.1, 0.2, 0.8, 0.5, 0.5};

TEST(CSMObjective, WorkedExample) {
    CSMObjectiveFunction consistent(grid({2000, 2001}, {{0.5, 0.5}, {0.55, 0.45}}, {10, 20}),
                                    CSMParams(0, 1.0, 0, 0.0));
    EXPECT_NEAR(consistent.evaluate(kWorkedX, {}), 0.0, kRoundingTol);

    CSMObjectiveFunction modified(grid({2000, 2001}, {{0.5, 0.5}, {0.5, 0.5}}, {10, 20}), CSMParams(0, 1.0, 0, 0.0));
    const double expected = 20 * (0.5 * std::log(0.5 / 0.55) + 0.5 * std::log(0.5 / 0.45));
    const double f = modified.evaluate(kWorkedX, {});
    EXPECT_NEAR(f, expected, kRoundingTol);
    EXPECT_NEAR(f, 0.1005034, 5e-8);  // the published seven digits

    // Group 0 doubled normalises back to the same model, and the penalty adds (2 - 1)^2.
    std::vector<double> doubled = kWorkedX;
    doubled[0] = 1.8;
    doubled[1] = 0.2;
    EXPECT_NEAR(modified.evaluate(doubled, {}) - f, 1.0, kRoundingTol);
    EXPECT_NEAR(consistent.evaluate(doubled, {}), 1.0, kRoundingTol);
}

// The objective written out directly in doubles, to check the automatic-differentiation
// code's values against.
double referenceObjective(const SurveySeries& g, std::uint32_t K, std::uint32_t m, double lambda,
                          std::vector<double> x) {
    const StateSpace s(K, m);
    double f = 0.0;
    for (std::uint32_t group = 0; group <= s.D; ++group) {
        const std::uint32_t begin = K * group, size = group < s.D ? K : s.D;
        double sum = 0.0;
        for (std::uint32_t i = begin; i < begin + size; ++i) {
            sum += x[i];
        }
        for (std::uint32_t i = begin; i < begin + size && sum > 0; ++i) {
            x[i] /= sum;
        }
        f += (sum - 1) * (sum - 1);
    }
    const Eigen::MatrixXd T = extendedTransitionMatrix(x, K, m);
    Eigen::VectorXd pi = Eigen::Map<const Eigen::VectorXd>(x.data() + s.KD, s.D);
    for (Eigen::Index t = 0; t < g.probabilities.cols(); ++t) {
        if (t > 0) {
            pi = propagate(T, pi);
        }
        const Eigen::VectorXd p = marginal(pi, K);
        double kl = 0.0;
        for (std::uint32_t k = 0; k < K; ++k) {
            const double o = g.probabilities(k, t);
            if (o != 0) {
                kl += o * std::log(o / p[k]);
            }
        }
        f += g.nbrSurveys[t] * kl;
    }
    for (std::uint32_t e = 0; e < s.D && lambda > 0; ++e) {
        for (std::uint32_t j = 0; j < K; ++j) {
            if (isJump(e % K, j)) {
                f += lambda * x[j + K * e] * x[j + K * e];
            }
        }
    }
    return f;
}

struct Scenario {
    std::string name;
    SurveySeries series;
    std::uint32_t K, m;
    double lambda;
};

// Parameter points: groups that do not sum to one, parameters near the lower bound.
std::vector<double> randomPoint(std::mt19937& engine, std::uint32_t P, bool nearZero) {
    std::uniform_real_distribution<double> uniform(0.05, 1.0);
    std::vector<double> x(P);
    for (auto& v : x) {
        v = uniform(engine);
    }
    if (nearZero) {
        for (std::size_t i = 0; i < x.size(); i += 3) {
            x[i] = 1e-7 * x[i];
        }
    }
    return x;
}

std::vector<Scenario> scenarios() {
    return {
        {"K2m0", grid({2000, 2001, 2002}, {{0.6, 0.4}, {0.5, 0.5}, {0.45, 0.55}}, {10, 20, 15}), 2, 0, 0.0},
        // 2002 and 2004 are gap years: weight 0, shares repeated.
        {"K3m0Gaps",
         grid({2000, 2001, 2003, 2006}, {{0.5, 0.3, 0.2}, {0.4, 0.4, 0.2}, {0.3, 0.4, 0.3}, {0.2, 0.5, 0.3}},
              {100, 50, 80, 60}),
         3, 0, 0.0},
        // Observed shares of exactly 0 and near 0, shares not summing to one.
        {"K3m1ZeroShares",
         grid({2000, 2001, 2002, 2003}, {{1.0, 0.0, 0.0}, {0.7, 0.3, 1e-9}, {0.5, 0.4, 0.2}, {0.4, 0.4, 0.25}},
              {30, 30, 30, 30}),
         3, 1, 0.0},
        {"K4m0Regularised",
         grid({1990, 1991, 1992}, {{0.4, 0.3, 0.2, 0.1}, {0.3, 0.3, 0.2, 0.2}, {0.25, 0.25, 0.25, 0.25}}, {5, 5, 5}), 4,
         0, 0.7},
        {"K2m2",
         grid({2000, 2001, 2002, 2004, 2005}, {{0.9, 0.1}, {0.8, 0.2}, {0.6, 0.4}, {0.5, 0.5}, {0.45, 0.55}},
              {10, 10, 10, 10, 10}),
         2, 2, 0.0},
        {"K1m1", grid({2000, 2001}, {{1.0}, {1.0}}, {3, 4}), 1, 1, 0.0},
    };
}

TEST(CSMObjective, ValueMatchesAPlainImplementation) {
    std::mt19937 engine(7);
    for (const Scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        CSMObjectiveFunction objective(sc.series, CSMParams(sc.m, 1.0, sc.K, sc.lambda));
        for (const bool nearZero : {false, true}) {
            const std::vector<double> x = randomPoint(engine, objective.P(), nearZero);
            const double expected = referenceObjective(sc.series, sc.K, sc.m, sc.lambda, x);
            // Same operations, grouped alike; 1e-12 relative covers any reordering.
            EXPECT_NEAR(objective.evaluate(x, {}), expected, 1e-12 * std::abs(expected));
            std::vector<double> gradient(objective.P());
            EXPECT_EQ(objective.evaluate(x, gradient), objective.evaluate(x, {}));
        }
    }
}

TEST(CSMObjective, GradientMatchesCentralDifferences) {
    std::mt19937 engine(11);
    for (const Scenario& sc : scenarios()) {
        CSMObjectiveFunction objective(sc.series, CSMParams(sc.m, 1.0, sc.K, sc.lambda));
        for (const bool nearZero : {false, true}) {
            SCOPED_TRACE(sc.name + (nearZero ? " near zero" : ""));
            const std::vector<double> x = randomPoint(engine, objective.P(), nearZero);
            std::vector<double> gradient(objective.P());
            objective.evaluate(x, gradient);
            const auto value = [&](const std::vector<double>& y) { return objective.evaluate(y, {}); };
            const auto differences = centralDifferences(value, x, relativeSteps(x, kRelativeStep));
            EXPECT_TRUE(matchesDifferences(asRow(gradient), differences, kDifferenceTol));
        }
    }
}

// The fast evaluate (sparse propagation in doubles, reverse sweep) against the
// forward-mode reference, on the scenarios above and larger memories with jump
// penalties. Values must agree bit for bit: both add the same terms in the same order,
// the reference's dense product only adding exact zeros besides. Gradients are sums of
// the same terms in another grouping: a few hundred roundings, each within 1e-16 of the
// largest term, which the largest entry bounds.
constexpr double kAdjointGradientRelTol = 1e-12;

// The scenarios above and larger memories with jump penalties.
std::vector<Scenario> fastPathCases() {
    std::vector<Scenario> cases = scenarios();
    const SurveySeries threeCategories =
        grid({2000, 2001, 2003, 2004, 2005, 2007},
             {{0.5, 0.3, 0.2}, {0.4, 0.4, 0.2}, {0.3, 0.4, 0.3}, {0.2, 0.5, 0.3}, {0.0, 0.6, 0.4}, {0.2, 0.2, 0.6}},
             {40, 20, 30, 25, 35, 10});
    cases.push_back({"K3m2RegularisedGaps", threeCategories, 3, 2, 0.8});
    cases.push_back({"K3m1Regularised", threeCategories, 3, 1, 2.0});
    cases.push_back({"K5m0Regularised",
                     grid({2000, 2001, 2002, 2004},
                          {{0.3, 0.2, 0.2, 0.2, 0.1},
                           {0.25, 0.25, 0.2, 0.2, 0.1},
                           {0.2, 0.2, 0.2, 0.2, 0.2},
                           {0.1, 0.2, 0.2, 0.2, 0.3}},
                          {15, 25, 35, 45}),
                     5, 0, 1.5});
    cases.push_back({"K2m1SingleYear", grid({2010}, {{0.4, 0.6}}, {7}), 2, 1, 0.0});
    return cases;
}

TEST(CSMObjective, FastEvaluateMatchesTheForwardModeReference) {
    for (const Scenario& sc : fastPathCases()) {
        CSMObjectiveFunction objective(sc.series, CSMParams(sc.m, 1.0, sc.K, sc.lambda));
        for (const std::uint32_t seed : {101u, 202u, 303u}) {
            std::mt19937 engine(seed);
            const bool nearZero = seed == 303u;
            SCOPED_TRACE(sc.name + " seed " + std::to_string(seed));
            const std::vector<double> x = randomPoint(engine, objective.P(), nearZero);
            std::vector<double> gradient(objective.P()), expectedGradient(objective.P());
            const double expected = objective.evaluateReference(x, expectedGradient);
            EXPECT_EQ(objective.evaluate(x, {}), expected);
            EXPECT_EQ(objective.evaluate(x, gradient), expected);
            double largest = 0.0;
            for (const double g : expectedGradient) {
                largest = std::max(largest, std::abs(g));
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                EXPECT_NEAR(gradient[i], expectedGradient[i],
                            kAdjointGradientRelTol * std::max(std::abs(expectedGradient[i]), largest))
                    << "parameter " << i;
            }
        }
    }

    // A group summing to 0 is not divided and the model's shares no longer sum to one
    // whatever x: the fast gradient must not rely on that sum being fixed.
    CSMObjectiveFunction objective(scenarios()[0].series, CSMParams(0, 1.0, 2, 0.0));
    const std::vector<double> x = {0.5, 0.5, 0.5, -0.5, 0.9, 0.1};
    std::vector<double> gradient(objective.P()), expectedGradient(objective.P());
    EXPECT_EQ(objective.evaluate(x, gradient), objective.evaluateReference(x, expectedGradient));
    for (std::size_t i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(gradient[i], expectedGradient[i], kAdjointGradientRelTol * std::abs(expectedGradient[i]))
            << "parameter " << i;
    }
}

// Forward over reverse against the nested forward mode. The value takes the same
// operations (bit-identical), and so does the first-order part, which is forward mode in
// both. Hessian entries are sums of the same terms grouped otherwise, as the gradients
// above, so the same bound holds relative to the largest entry.
constexpr double kAdjointHessianRelTol = 1e-12;

TEST(CSMObjective, FastSecondOrderMatchesTheNestedForwardModeReference) {
    for (const Scenario& sc : fastPathCases()) {
        CSMObjectiveFunction objective(sc.series, CSMParams(sc.m, 1.0, sc.K, sc.lambda));
        const std::uint32_t seed = 404;
        std::mt19937 engine(seed);
        SCOPED_TRACE(sc.name + " seed " + std::to_string(seed));
        const std::vector<double> x = randomPoint(engine, objective.P(), false);
        std::vector<FirstOrderNumber> rows(objective.P()), expectedRows(objective.P());
        const FirstOrderNumber f = objective.evaluateSecondOrder(x, rows);
        const FirstOrderNumber expected = objective.evaluateSecondOrderReference(x, expectedRows);
        EXPECT_EQ(f.value(), expected.value());
        ASSERT_EQ(f.derivatives().size(), objective.P());
        double largestGradient = 0.0, largestEntry = 0.0;
        for (std::uint32_t i = 0; i < objective.P(); ++i) {
            EXPECT_EQ(f.derivatives()[i], expected.derivatives()[i]);
            largestGradient = std::max(largestGradient, std::abs(expectedRows[i].value()));
            for (std::uint32_t j = 0; j < objective.P(); ++j) {
                largestEntry = std::max(largestEntry, std::abs(expectedRows[i].derivatives()[j]));
            }
        }
        for (std::uint32_t i = 0; i < objective.P(); ++i) {
            EXPECT_NEAR(rows[i].value(), expectedRows[i].value(), kAdjointGradientRelTol * largestGradient);
            ASSERT_EQ(rows[i].derivatives().size(), objective.P());
            for (std::uint32_t j = 0; j < objective.P(); ++j) {
                EXPECT_NEAR(rows[i].derivatives()[j], expectedRows[i].derivatives()[j],
                            kAdjointHessianRelTol * largestEntry)
                    << "row " << i << ", column " << j;
            }
        }
    }
}

TEST(CSMObjective, SecondOrderAgreesWithFirstAndItsHessianWithDifferencesOfTheGradient) {
    std::mt19937 engine(13);
    for (const Scenario& sc : scenarios()) {
        SCOPED_TRACE(sc.name);
        CSMObjectiveFunction objective(sc.series, CSMParams(sc.m, 1.0, sc.K, sc.lambda));
        const std::uint32_t P = objective.P();
        const std::vector<double> x = randomPoint(engine, P, false);
        std::vector<double> gradient(P);
        const double f = objective.evaluate(x, gradient);

        std::vector<FirstOrderNumber> rows(P);
        const FirstOrderNumber second = objective.evaluateSecondOrder(x, rows);
        EXPECT_NEAR(second.value(), f, kRoundingTol * std::max(1.0, std::abs(f)));
        for (std::uint32_t i = 0; i < P; ++i) {
            EXPECT_NEAR(second.derivatives()[i], gradient[i], kRoundingTol * std::max(1.0, std::abs(gradient[i])));
            EXPECT_NEAR(rows[i].value(), gradient[i], kRoundingTol * std::max(1.0, std::abs(gradient[i])));
        }
        // Laid out as the differenced gradient: entry (j, i) is d(df/dx_j)/dx_i, row i's j-th.
        Eigen::MatrixXd H(P, P);
        for (std::uint32_t i = 0; i < P; ++i) {
            for (std::uint32_t j = 0; j < P; ++j) {
                const double hij = rows[i].derivatives()[j];
                const double hji = rows[j].derivatives()[i];
                EXPECT_NEAR(hij, hji, kSymmetryTol * std::max(1.0, std::abs(hij))) << i << ", " << j;
                H(j, i) = hij;
            }
        }
        const auto gradientAt = [&](const std::vector<double>& y) {
            Eigen::VectorXd g(P);
            objective.evaluate(y, std::span<double>(g.data(), P));
            return g;
        };
        const auto differences = centralDifferences(gradientAt, x, relativeSteps(x, kRelativeStep));
        EXPECT_TRUE(matchesDifferences(H, differences, kDifferenceTol));
    }
}

TEST(CSMObjective, HessianRowsDoNotDependOnHowManyArePassedAtOnce) {
    const Scenario sc = scenarios()[2];
    CSMObjectiveFunction objective(sc.series, CSMParams(sc.m, 1.0, sc.K, sc.lambda));
    std::mt19937 engine(17);
    const std::vector<double> x = randomPoint(engine, objective.P(), false);
    std::vector<FirstOrderNumber> all(objective.P()), single(objective.P()), blocks(objective.P());
    const FirstOrderNumber f = objective.evaluateSecondOrderReference(x, all);
    objective.evaluateSecondOrderReference(x, single, 1);
    const FirstOrderNumber g = objective.evaluateSecondOrderReference(x, blocks, 5);  // 36 rows: a short last block
    EXPECT_EQ(f.value(), g.value());
    for (std::uint32_t i = 0; i < objective.P(); ++i) {
        for (std::uint32_t j = 0; j < objective.P(); ++j) {
            // Each row is the same sequence of operations whatever the blocking.
            EXPECT_EQ(single[i].derivatives()[j], all[i].derivatives()[j]);
            EXPECT_EQ(blocks[i].derivatives()[j], all[i].derivatives()[j]);
        }
    }
    // Without rows only the value is computed.
    for (const FirstOrderNumber& valueOnly :
         {objective.evaluateSecondOrderReference(x, {}), objective.evaluateSecondOrder(x, {})}) {
        EXPECT_TRUE(valueOnly.isConstant());
        EXPECT_EQ(valueOnly.value(), f.value());
    }
}

TEST(CSMObjective, GapYearsAndZeroSharesAddNothing) {
    // 2001 is a gap year; whatever its (finite) shares, f does not change.
    SurveySeries g = grid({2000, 2002}, {{0.6, 0.4}, {0.5, 0.5}}, {10, 20});
    ASSERT_EQ(g.nbrSurveys[1], 0.0);
    CSMObjectiveFunction base(g, CSMParams(0, 1.0, 0, 0.0));
    g.probabilities.col(1) << 0.01, 0.99;
    CSMObjectiveFunction changed(g, CSMParams(0, 1.0, 0, 0.0));
    EXPECT_EQ(base.evaluate(kWorkedX, {}), changed.evaluate(kWorkedX, {}));

    // A share of exactly 0 is skipped even where the model's probability is tiny.
    const std::vector<double> x = {1.0, 1e-14, 1e-14, 1.0, 1.0, 1e-14};
    CSMObjectiveFunction zero(grid({2000}, {{1.0, 0.0}}, {5}), CSMParams(0, 1.0, 0, 0.0));
    const double penalty = 3 * 1e-14 * 1e-14;
    const double pi0 = 1.0 / (1.0 + 1e-14);
    EXPECT_NEAR(zero.evaluate(x, {}), penalty + 5 * std::log(1.0 / pi0), kRoundingTol);
}

TEST(CSMObjective, RegularisationPenalisesJumpsOnly) {
    // K = 3, m = 0, lambda = 2, every normalised jump probability 0.1: 2 (0.01 + 0.01).
    const SurveySeries g = grid({2000}, {{0.2, 0.3, 0.5}}, {1});
    const std::vector<double> x = {0.8, 0.1, 0.1, 0.1, 0.8, 0.1, 0.1, 0.1, 0.8, 0.2, 0.3, 0.5};
    CSMObjectiveFunction off(g, CSMParams(0, 1.0, 0, 0.0));
    CSMObjectiveFunction on(g, CSMParams(0, 1.0, 0, 2.0));
    EXPECT_NEAR(on.evaluate(x, {}) - off.evaluate(x, {}), 0.04, kRoundingTol);
}

TEST(CSMObjective, SingleYearIsPenaltyPlusDivergenceOfTheInitialMarginal) {
    // K = 2, m = 1: pi_0 over four histories, marginal (0.1 + 0.3, 0.2 + 0.4) = (0.4, 0.6).
    CSMObjectiveFunction objective(grid({2010}, {{0.5, 0.5}}, {4}), CSMParams(1, 1.0, 0, 0.0));
    std::vector<double> x(12, 0.5);
    x[8] = 0.1, x[9] = 0.2, x[10] = 0.3, x[11] = 0.4;
    const double expected = 4 * (0.5 * std::log(0.5 / 0.4) + 0.5 * std::log(0.5 / 0.6));
    EXPECT_NEAR(objective.evaluate(x, {}), expected, kRoundingTol);
}

TEST(CSMObjective, PropagateDistributionsRunsPastTheObservedYears) {
    CSMObjectiveFunction objective(grid({2000, 2001}, {{0.5, 0.5}, {0.55, 0.45}}, {10, 20}), CSMParams(0, 1.0, 0, 0.0));
    const FirstOrderNumber penalty = objective.setParameters(kWorkedX, true);
    EXPECT_NEAR(penalty.value(), 0.0, kRoundingTol);
    ASSERT_EQ(penalty.derivatives().size(), 6u);

    const std::size_t count = 5;
    std::vector<FirstOrderNumber> extended(count * 2), marginals(count * 2);
    objective.propagateDistributions(count, extended, marginals);
    Eigen::VectorXd pi(2);
    pi << 0.5, 0.5;
    const Eigen::MatrixXd T = extendedTransitionMatrix(kWorkedX, 2, 0);
    for (std::size_t t = 0; t < count; ++t) {
        EXPECT_NEAR(marginals[2 * t].value(), pi[0], kRoundingTol) << "year " << t;
        EXPECT_NEAR(marginals[2 * t + 1].value(), pi[1], kRoundingTol) << "year " << t;
        EXPECT_EQ(marginals[2 * t].derivatives().size(), 6u);
        pi = propagate(T, pi);
    }
    // Year 1 by hand: p0 = x0 pi0 + x2 pi1 over normalised groups; d/dx4 = (x0 - x2) * d pi0/dx4,
    // with pi0 = x4 / (x4 + x5): d pi0 / dx4 = x5 / (x4 + x5)^2 = 0.5.
    EXPECT_NEAR(marginals[2].derivatives()[4], (0.9 - 0.2) * 0.5, kRoundingTol);

    std::vector<FirstOrderNumber> none;
    EXPECT_NO_THROW(objective.propagateDistributions(0, none, none));
}

TEST(CSMObjective, EmptyGradientStaysEmptyAndBadPointsAreRefused) {
    CSMObjectiveFunction objective(grid({2000, 2001}, {{0.5, 0.5}, {0.5, 0.5}}, {10, 20}), CSMParams(0, 1.0, 0, 0.0));
    std::vector<double> gradient;
    const double f = objective.evaluate(kWorkedX, gradient);
    EXPECT_TRUE(gradient.empty());
    std::vector<double> full(6);
    EXPECT_EQ(objective.evaluate(kWorkedX, full), f);
    EXPECT_THROW(objective.evaluate(std::vector<double>(5, 0.5), {}), std::domain_error);
    // A non-finite point fails as a runtime error, which an optimizer run reports.
    std::vector<double> nan = kWorkedX;
    nan[4] = NAN;
    EXPECT_THROW(objective.evaluate(nan, full), std::runtime_error);
}

TEST(CSMObjective, BadDataIsRejectedWithAClearMessage) {
    auto message = [](const SurveySeries& g, const CSMParams& params) {
        try {
            CSMObjectiveFunction objective(g, params);
        } catch (const DataException& e) {
            return std::string(e.what());
        }
        return std::string("no DataException");
    };
    EXPECT_EQ(message(grid({2000, 2001}, {{0.5, 0.5}, {-0.1, 1.1}}, {1, 1}), CSMParams(0, 1.0, 0, 0.0)),
              "Observed share -0.1 of category 1 in year 2001 is negative or not finite");
    EXPECT_EQ(message(grid({2000, 2001}, {{0.5, NAN}, {0.5, 0.5}}, {1, 1}), CSMParams(0, 1.0, 0, 0.0)),
              "Observed share nan of category 2 in year 2000 is negative or not finite");
    EXPECT_EQ(message(grid({2000, 2001}, {{0.5, 0.5}, {0.5, 0.5}}, {1, -2}), CSMParams(0, 1.0, 0, 0.0)),
              "Survey count -2 in year 2001 is negative or not finite");
    // K = 7 with memory 2 has P = 2744: allowed by itself, but not over a century of years.
    std::vector<double> times(100), counts(100, 1.0);
    for (std::size_t t = 0; t < times.size(); ++t) {
        times[t] = 1900.0 + static_cast<double>(t);
    }
    const SurveySeries century =
        grid(times, std::vector<std::vector<double>>(100, std::vector<double>(7, 1.0 / 7)), counts);
    EXPECT_EQ(message(century, CSMParams(2, 1.0, 0, 0.0)),
              "Memory length 2 with 7 categories over 100 years needs about 1057 MiB of working memory, more than "
              "the 512 MiB allowed");
    // K from the data goes through the model-size caps too.
    EXPECT_EQ(message(grid({2000}, {std::vector<double>(64, 1.0 / 64)}, {1}), CSMParams(1, 1.0, 0, 0.0)),
              "Memory length 1 with 64 categories needs more than 4096 model parameters, more than can be estimated");

    // Misuse by the caller rather than bad data: a record for another K, or raw times.
    const SurveySeries two = grid({2000, 2001}, {{0.5, 0.5}, {0.5, 0.5}}, {1, 1});
    EXPECT_THROW(CSMObjectiveFunction(two, CSMParams(0, 1.0, 3, 0.0)), std::invalid_argument);
    SurveySeries raw = two;
    raw.times[1] = 2005;
    EXPECT_THROW(CSMObjectiveFunction(raw, CSMParams(0, 1.0, 0, 0.0)), std::invalid_argument);
}

}  // namespace
}  // namespace calyndra::csm
