#include "csm/extrapolation.hpp"

#include "csm/memory_budgets.hpp"
#include "csm/state_space.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace calyndra::csm {
namespace {

const Eigen::Matrix2d kIdentity = Eigen::Matrix2d::Identity();
const Eigen::Matrix2d kSwap = (Eigen::Matrix2d() << 0, 1, 1, 0).finished();

TEST(ExtrapolationTest, FirstPeriodIsTheMarginalOfTheInitialDistribution) {
    // K = 2, m = 1: D = 4 and marginal(pi) = (pi0 + pi2, pi1 + pi3); without memory it is pi.
    const Eigen::Vector4d pi(0.1, 0.2, 0.3, 0.4);
    Eigen::MatrixXd E(2, 1);
    extrapolate(Eigen::Matrix4d::Identity(), pi, E);
    EXPECT_EQ(E(0, 0), 0.1 + 0.3);
    EXPECT_EQ(E(1, 0), 0.2 + 0.4);

    const Eigen::Vector3d p(0.5, 0.3, 0.2);
    Eigen::MatrixXd F(3, 1);
    extrapolate(Eigen::Matrix3d::Identity(), p, F);
    EXPECT_EQ(F.col(0), Eigen::VectorXd(p));
}

TEST(ExtrapolationTest, IdentityKeepsEveryPeriodAtTheInitialDistribution) {
    const Eigen::Vector2d pi(0.7, 0.3);
    Eigen::MatrixXd E(2, 6);
    extrapolate(kIdentity, pi, E);
    for (Eigen::Index t = 0; t < E.cols(); ++t) {
        EXPECT_EQ(E.col(t), Eigen::MatrixXd(pi)) << "period " << t;
    }
}

// Against plain repeated products, over enough periods that the kernel runs several
// windows. The chain is mostly a cyclic shift of the D states, so the two categories
// (state parity) swap most of their mass every period, and a period propagated twice,
// skipped or taken from the wrong window block shows in every later column.
TEST(ExtrapolationTest, MatchesRepeatedProductsAcrossPropagationWindows) {
    constexpr Eigen::Index D = 1024;
    constexpr std::uint32_t K = 2;
    const auto periodsPerWindow = static_cast<Eigen::Index>(kExtrapolationWindowDoubles / D) - 1;
    const Eigen::Index J = 2 * periodsPerWindow + 3;

    std::mt19937 engine(20240611);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    Eigen::MatrixXd noise = Eigen::MatrixXd::NullaryExpr(D, D, [&] { return uniform(engine); });
    noise.array().rowwise() /= noise.colwise().sum().array();
    Eigen::MatrixXd shift = Eigen::MatrixXd::Zero(D, D);
    for (Eigen::Index e = 0; e < D; ++e) {
        shift((e + 1) % D, e) = 1.0;
    }
    const Eigen::MatrixXd T = 0.97 * shift + 0.03 * noise;
    Eigen::VectorXd pi = Eigen::VectorXd::NullaryExpr(D, [&] { return uniform(engine); });
    pi(Eigen::seq(1, D - 1, 2)).setZero();  // all in category 0, so the shares swing fully
    pi /= pi.sum();

    Eigen::MatrixXd E(K, J);
    extrapolate(T, pi, E);

    // Each period's product and marginal sum in a different order than the kernel's; a
    // share of about 0.5 summed over 1024 terms rounds to within 1e-13, and the chain,
    // being stochastic, does not amplify the differences over the periods.
    constexpr double kSummationOrderTol = 1e-12;
    Eigen::VectorXd p = pi;
    for (Eigen::Index t = 0; t < J; ++t) {
        const Eigen::VectorXd expected = marginal(p, K);
        EXPECT_NEAR(E(0, t), expected[0], kSummationOrderTol) << "period " << t << " of " << J;
        EXPECT_NEAR(E(1, t), expected[1], kSummationOrderTol) << "period " << t << " of " << J;
        p = T * p;
    }
    EXPECT_GT(std::abs(E(0, J - 1) - E(0, J - 2)), 1e-3) << "the test chain still alternates at the end";
}

// Equal bit for bit, or both NaN.
bool sameDouble(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// A matrix in the layout of an extended transition matrix is propagated over its K
// non-zeros per column; the result must be the dense product's exactly, since each row
// adds the same non-zero terms in the same order. Memory 9 with K = 2 runs over several
// windows; an infinite initial share checks that non-finite distributions spread NaN as
// the dense product's 0 * inf terms do.
TEST(ExtrapolationTest, TransitionMatricesGiveTheDenseProductsResultsExactly) {
    struct Case {
        std::uint32_t K, m;
        Eigen::Index J;
        bool infiniteShare;
    };
    const std::uint32_t seed = 4242;
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(0.01, 1.0);
    for (const Case c : {Case{3, 0, 30, false}, Case{3, 2, 30, false}, Case{2, 9, 150, false}, Case{3, 1, 5, true}}) {
        SCOPED_TRACE("K " + std::to_string(c.K) + " m " + std::to_string(c.m) + " seed " + std::to_string(seed));
        const StateSpace s(c.K, c.m);
        std::vector<double> theta(s.KD);
        for (std::uint32_t e = 0; e < s.D; ++e) {
            double sum = 0.0;
            for (std::uint32_t j = 0; j < c.K; ++j) {
                sum += theta[j + c.K * e] = uniform(engine);
            }
            for (std::uint32_t j = 0; j < c.K; ++j) {
                theta[j + c.K * e] /= sum;
            }
        }
        const Eigen::MatrixXd T = extendedTransitionMatrix(theta, c.K, c.m);
        Eigen::VectorXd pi = Eigen::VectorXd::NullaryExpr(s.D, [&] { return uniform(engine); });
        pi /= pi.sum();
        if (c.infiniteShare) {
            pi[1] = std::numeric_limits<double>::infinity();
        }

        Eigen::MatrixXd E(c.K, c.J);
        extrapolate(T, pi, E);
        Eigen::VectorXd p = pi;
        for (Eigen::Index t = 0; t < c.J; ++t) {
            const Eigen::VectorXd expected = marginal(p, c.K);
            for (std::uint32_t k = 0; k < c.K; ++k) {
                EXPECT_PRED2(sameDouble, E(k, t), expected[k]) << "period " << t << " category " << k;
            }
            p = propagate(T, p);
        }
    }
}

// A fit's parameters extrapolate as the dense chain built from them (chainParameters) does,
// bit for bit; memory 9 with K = 2 runs over several windows.
TEST(ExtrapolationTest, ParametersExtrapolateAsTheirDenseChain) {
    const std::uint32_t seed = 4343;
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(0.01, 1.0);
    for (const auto& [K, m, J] : {std::tuple{3u, 0u, 30}, std::tuple{3u, 2u, 30}, std::tuple{2u, 9u, 150}}) {
        SCOPED_TRACE("K " + std::to_string(K) + " m " + std::to_string(m) + " seed " + std::to_string(seed));
        const StateSpace s(K, m);
        std::vector<double> theta(s.P);
        for (double& x : theta) {
            x = uniform(engine);
        }
        const std::vector<double> chain = chainParameters(theta, s);
        Eigen::MatrixXd expected(K, J), E(K, J);
        extrapolate(extendedTransitionMatrix(chain, K, m), Eigen::Map<const Eigen::VectorXd>(chain.data() + s.KD, s.D),
                    expected);
        extrapolate(theta, s, E);
        EXPECT_EQ(E, expected);
        Eigen::MatrixXd wrongRows(K + 1, J);
        EXPECT_THROW(extrapolate(theta, s, wrongRows), std::domain_error);
    }
}

TEST(ExtrapolationTest, RegimesGovernTheirColumns) {
    struct Case {
        const char* name;
        std::vector<Eigen::MatrixXd> matrices;
        std::vector<std::uint64_t> periods;
        Eigen::RowVectorXd expected;  // share of category 0 in periods 0 ... 7
    };
    // pi0 = (0.8, 0.2); the swap matrix exchanges the two shares, the identity keeps them.
    const std::vector<Case> cases = {
        {"regime 0 covers columns 0 and 1, regime 1 the next three, the last the rest",
         {kIdentity, kSwap, kIdentity},
         {2, 3, 1},
         (Eigen::RowVectorXd(8) << 0.8, 0.8, 0.2, 0.8, 0.2, 0.2, 0.2, 0.2).finished()},
        {"a count of 1 for regime 0 is column 0 alone",
         {kSwap, kIdentity},
         {1, 5},
         Eigen::RowVectorXd::Constant(8, 0.8)},
        {"the last regime's count only has to be non-zero",
         {kIdentity, kSwap},
         {3, 1},
         (Eigen::RowVectorXd(8) << 0.8, 0.8, 0.8, 0.2, 0.8, 0.2, 0.8, 0.2).finished()},
        {"counts beyond the periods leave later regimes unused",
         {kSwap, kIdentity},
         {100, 1},
         (Eigen::RowVectorXd(8) << 0.8, 0.2, 0.8, 0.2, 0.8, 0.2, 0.8, 0.2).finished()},
        {"a later zero count governs the column it is entered at; the periods end before the next",
         {kIdentity, kIdentity, kSwap, kIdentity},
         {4, 3, 0, 1},
         (Eigen::RowVectorXd(8) << 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.2).finished()},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd E(2, 8);
        extrapolateRegimes(c.matrices, c.periods, Eigen::Vector2d(0.8, 0.2), E);
        EXPECT_EQ(E.row(0), c.expected) << c.name;
        EXPECT_EQ(E.colwise().sum(), Eigen::RowVectorXd::Ones(8)) << c.name;
    }
}

TEST(ExtrapolationTest, RejectsBadRegimesBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::vector<Eigen::MatrixXd> matrices;
        std::vector<std::uint64_t> periods;
        Eigen::Index J;
        std::string message;
    };
    const Eigen::Vector2d pi(0.8, 0.2);
    const std::vector<Case> cases = {
        {"no matrix", {}, {}, 4, "Condition not met"},
        {"one count for two matrices", {kIdentity, kSwap}, {2}, 4, "Expected 2 but actual 1"},
        {"regime 0 with count 0", {kIdentity}, {0}, 2, "Condition not met"},
        {"a zero count reached after its first column",
         {kIdentity, kSwap, kIdentity},
         {2, 0, 1},
         4,
         "Condition not met"},
        {"a matrix of the wrong size", {kIdentity, Eigen::Matrix3d::Identity()}, {1, 1}, 4, "Expected 2 but actual 3"},
    };
    for (const Case& c : cases) {
        Eigen::MatrixXd E = Eigen::MatrixXd::Constant(2, c.J, -1.0);
        try {
            extrapolateRegimes(c.matrices, c.periods, pi, E);
            ADD_FAILURE() << c.name << ": no exception";
        } catch (const std::domain_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message) << c.name;
        }
        EXPECT_TRUE((E.array() == -1.0).all()) << c.name << ": E was written\n" << E;
    }
}

TEST(ExtrapolationTest, ZeroOrOnePeriodNeedsNoWorkingCount) {
    // Regime 0's count of 0 fails only when a second period needs a matrix.
    Eigen::MatrixXd one(2, 1);
    extrapolateRegimes(std::vector<Eigen::MatrixXd>{kSwap}, std::vector<std::uint64_t>{0}, Eigen::Vector2d(0.8, 0.2),
                       one);
    EXPECT_EQ(one(0, 0), 0.8);

    Eigen::MatrixXd none(2, 0);
    EXPECT_NO_THROW(extrapolate(kSwap, Eigen::Vector2d(0.8, 0.2), none));
    EXPECT_EQ(none.size(), 0);
}

}  // namespace
}  // namespace calyndra::csm
