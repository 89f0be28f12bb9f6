#include "csm/state_space.hpp"

#include "csm/auto_diff_number.hpp"
#include "csm/propagation_kernel.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <stdexcept>
#include <vector>

namespace calyndra::csm {
namespace {

// Exact algebra on small integers and halves: sums of a few products round at most once
// or twice, so a few ulps of 1 bound every difference.
constexpr double kRoundingTol = 1e-15;

TEST(StateSpace, SuccessorShiftsTheHistory) {
    const StateSpace s(2, 1);
    EXPECT_EQ(s.D, 4u);
    EXPECT_EQ(s.successor(1, 0), 2u);  // (current 1, previous 0) -> (0, 1)
    EXPECT_EQ(s.successor(2, 1), 1u);  // (0, 1) -> (1, 0)
    EXPECT_EQ(s.successor(3, 1), 3u);
    // Without memory the next state is the extended state.
    const StateSpace s0(3, 0);
    for (std::uint32_t e = 0; e < 3; ++e) {
        for (std::uint32_t j = 0; j < 3; ++j) {
            EXPECT_EQ(s0.successor(e, j), j);
        }
    }
    // K = 3, m = 2: e = 5 is (2, 1, 0); moving to 1 gives (1, 2, 1) = 1 + 6 + 9.
    EXPECT_EQ(StateSpace(3, 2).successor(5, 1), 16u);
    EXPECT_THROW(StateSpace(0, 0), std::invalid_argument);
}

// K = 2, m = 1 with transition groups (0.9, 0.1), (0.2, 0.8), (0.7, 0.3), (0.4, 0.6).
const std::vector<double> kTheta21 = {0.9, 0.1, 0.2, 0.8, 0.7, 0.3, 0.4, 0.6, 0.1, 0.2, 0.3, 0.4};

TEST(StateSpace, ExtendedMatrixPlacesEachGroupAtItsSuccessors) {
    const Eigen::MatrixXd T = extendedTransitionMatrix(kTheta21, 2, 1);
    Eigen::MatrixXd expected(4, 4);
    // Columns 0 and 2 (current state 0) go to rows 0, 1; columns 1 and 3 to rows 2, 3.
    expected << 0.9, 0.0, 0.7, 0.0,  //
        0.1, 0.0, 0.3, 0.0,          //
        0.0, 0.2, 0.0, 0.4,          //
        0.0, 0.8, 0.0, 0.6;
    EXPECT_EQ(T, expected);
    // Every column holds one transition group, so T is column-stochastic.
    EXPECT_TRUE(T.colwise().sum().isApprox(Eigen::RowVectorXd::Ones(4)));

    const Eigen::VectorXd back = transitionParameters(T, 2, 1);
    EXPECT_EQ(std::vector<double>(back.begin(), back.end()),
              std::vector<double>(kTheta21.begin(), kTheta21.begin() + 8));

    Eigen::MatrixXd compact(2, 4);
    compact << 0.9, 0.2, 0.7, 0.4,  //
        0.1, 0.8, 0.3, 0.6;
    EXPECT_EQ(compactTransitionMatrix(T, 2, 1), compact);
}

TEST(StateSpace, GroupsAndJumpsFollowTheParameterLayout) {
    // K = 2, m = 1: four transition groups of 2 from 0, 2, 4, 6, then the initial one of 4.
    const StateSpace s(2, 1);
    std::vector<double> theta(kTheta21);
    for (std::uint32_t g = 0; g < s.D; ++g) {
        const std::span<double> group = s.group(std::span<double>(theta), g);
        EXPECT_EQ(group.data(), theta.data() + 2 * g);
        EXPECT_EQ(group.size(), 2u);
    }
    EXPECT_EQ(s.group(std::span<double>(theta), s.D).data(), theta.data() + 8);
    EXPECT_EQ(s.group(std::span<double>(theta), s.D).size(), 4u);

    // A jump moves two or more categories from the current state e mod K, whatever the
    // older history: with K = 3, m = 1, 0 -> 2 from e = 0, 3, 6 and 2 -> 0 from e = 2, 5, 8.
    auto jumps = [](const StateSpace& space) {
        std::vector<std::size_t> entries;
        space.forEachJump([&](std::size_t i) { entries.push_back(i); });
        return entries;
    };
    EXPECT_EQ(jumps(StateSpace(3, 1)), (std::vector<std::size_t>{2, 6, 11, 15, 20, 24}));
    EXPECT_TRUE(jumps(StateSpace(2, 2)).empty());
    EXPECT_EQ(jumps(StateSpace(4, 0)), (std::vector<std::size_t>{2, 3, 7, 8, 12, 13}));
}

TEST(StateSpace, WithoutMemoryAllConversionsAreCopies) {
    const std::vector<double> theta = {0.7, 0.2, 0.1, 0.3, 0.3, 0.4, 0.0, 0.5, 0.5, 1, 2, 3};
    const Eigen::MatrixXd T = extendedTransitionMatrix(theta, 3, 0);
    const Eigen::Map<const Eigen::MatrixXd> firstNine(theta.data(), 3, 3);
    EXPECT_EQ(T, firstNine);
    EXPECT_EQ(transitionParameters(T, 3, 0), Eigen::Map<const Eigen::VectorXd>(theta.data(), 9));
    EXPECT_EQ(compactTransitionMatrix(T, 3, 0), T);
}

TEST(StateSpace, OneCategoryIsASingleState) {
    const std::vector<double> theta = {0.7, 0.3};
    const Eigen::MatrixXd T = extendedTransitionMatrix(theta, 1, 2);
    ASSERT_EQ(T.rows(), 1);
    EXPECT_EQ(T(0, 0), 0.7);
    const Eigen::VectorXd pi = Eigen::VectorXd::Constant(1, 0.3);
    EXPECT_EQ(marginal(pi, 1), pi);
}

TEST(StateSpace, PropagateAndMarginalOnTheWorkedExample) {
    const Eigen::MatrixXd T = extendedTransitionMatrix(kTheta21, 2, 1);
    const Eigen::VectorXd pi = Eigen::Map<const Eigen::VectorXd>(kTheta21.data() + 8, 4);
    const Eigen::VectorXd next = propagate(T, pi);
    // Row 0: 0.9 pi0 + 0.7 pi2; row 2: 0.2 pi1 + 0.4 pi3.
    EXPECT_NEAR(next[0], 0.9 * 0.1 + 0.7 * 0.3, kRoundingTol);
    EXPECT_NEAR(next[1], 0.1 * 0.1 + 0.3 * 0.3, kRoundingTol);
    EXPECT_NEAR(next[2], 0.2 * 0.2 + 0.4 * 0.4, kRoundingTol);
    EXPECT_NEAR(next[3], 0.8 * 0.2 + 0.6 * 0.4, kRoundingTol);
    const Eigen::VectorXd p = marginal(pi, 2);
    EXPECT_NEAR(p[0], 0.1 + 0.3, kRoundingTol);
    EXPECT_NEAR(p[1], 0.2 + 0.4, kRoundingTol);
}

TEST(StateSpace, RandomChainsStayDistributions) {
    // Property over random chains (seed printed on failure): with column-stochastic T,
    // propagation keeps a distribution summing to one, and the uniform distribution has
    // a uniform marginal.
    const unsigned seed = 20240611;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(0.01, 1.0);
    for (const auto& [K, m] : {std::pair{2u, 2u}, std::pair{3u, 1u}, std::pair{4u, 1u}, std::pair{3u, 2u}}) {
        const StateSpace s(K, m);
        std::vector<double> theta(s.P);
        for (std::uint32_t e = 0; e <= s.D; ++e) {
            const std::uint32_t size = e < s.D ? K : s.D;
            double sum = 0.0;
            for (std::uint32_t i = 0; i < size; ++i) {
                theta[K * e + i] = uniform(engine);
                sum += theta[K * e + i];
            }
            for (std::uint32_t i = 0; i < size; ++i) {
                theta[K * e + i] /= sum;
            }
        }
        const Eigen::MatrixXd T = extendedTransitionMatrix(theta, K, m);
        EXPECT_TRUE(T.colwise().sum().isApprox(Eigen::RowVectorXd::Ones(s.D), 1e-14));
        EXPECT_EQ((T.array() != 0.0).count(), static_cast<Eigen::Index>(s.KD));
        Eigen::VectorXd pi = Eigen::Map<const Eigen::VectorXd>(theta.data() + s.KD, s.D);
        for (int t = 0; t < 5; ++t) {
            pi = propagate(T, pi);
        }
        // Ten steps of rounding on sums of at most D terms below one.
        EXPECT_NEAR(pi.sum(), 1.0, 1e-13);
        EXPECT_NEAR(marginal(pi, K).sum(), 1.0, 1e-13);
        const Eigen::VectorXd uniformPi = Eigen::VectorXd::Constant(s.D, 1.0 / s.D);
        EXPECT_TRUE(marginal(uniformPi, K).isApprox(Eigen::VectorXd::Constant(K, 1.0 / K), 1e-14));
    }
}

// The chain has always been the dense T with each column divided by its sum as Eigen sums
// it, and pi divided by its; chainParameters must give those numbers bit for bit without
// the matrix. Groups of normalised parameters sum to within an ulp or two of 1, where the
// order of the additions shows; odd D puts the columns at both alignments.
TEST(StateSpace, ChainParametersAreTheDenseColumnsDividedByTheirSums) {
    const unsigned seed = 20260301;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(1e-14, 1.0);
    for (const auto& [K, m] : {std::pair{1u, 2u}, std::pair{2u, 3u}, std::pair{3u, 0u}, std::pair{3u, 1u},
                               std::pair{3u, 2u}, std::pair{5u, 1u}, std::pair{7u, 0u}}) {
        SCOPED_TRACE(::testing::Message() << "K " << K << ", m " << m);
        const StateSpace s(K, m);
        for (int draw = 0; draw < 20; ++draw) {
            std::vector<double> theta(s.P);
            for (std::uint32_t g = 0; g <= s.D; ++g) {
                const std::span<double> group = s.group(std::span<double>(theta), g);
                double sum = 0.0;
                for (double& x : group) {
                    sum += x = uniform(engine);
                }
                for (double& x : group) {
                    x /= sum;
                }
            }
            Eigen::MatrixXd T = extendedTransitionMatrix(theta, K, m);
            for (Eigen::Index c = 0; c < T.cols(); ++c) {
                T.col(c) /= T.col(c).sum();
            }
            Eigen::VectorXd pi = Eigen::Map<const Eigen::VectorXd>(theta.data() + s.KD, s.D);
            pi /= pi.sum();

            const std::vector<double> chain = chainParameters(theta, s);
            ASSERT_EQ(chain.size(), s.P);
            EXPECT_EQ(extendedTransitionMatrix(chain, K, m), T) << "draw " << draw;
            EXPECT_EQ(Eigen::Map<const Eigen::VectorXd>(chain.data() + s.KD, s.D), pi) << "draw " << draw;
        }
    }
    EXPECT_THROW(chainParameters(std::vector<double>(5, 0.5), StateSpace(2, 0)), std::domain_error);
}

TEST(StateSpace, TemplatesGiveTheSameNumbersOnAutoDiffNumbers) {
    // The same code runs on numbers: values must equal the double path exactly, and the
    // derivative of propagate with respect to pi(q) is column q of T.
    using Number = AutoDiffNumber<double>;
    const StateSpace s(2, 1);
    std::vector<Number> theta(kTheta21.begin(), kTheta21.end());
    std::vector<Number> T(16);
    extendedTransitionMatrix<Number>(theta, 2, 1, T);
    std::vector<Number> pi(4);
    for (std::uint32_t e = 0; e < 4; ++e) {
        pi[e] = Number(kTheta21[8 + e], e, 4);
    }
    std::vector<Number> next(4);
    propagateDense<Number>(T, pi, next);
    const Eigen::MatrixXd Td = extendedTransitionMatrix(kTheta21, 2, 1);
    const Eigen::VectorXd nextD = propagate(Td, Eigen::Map<const Eigen::VectorXd>(kTheta21.data() + 8, 4));
    for (std::uint32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(next[r].value(), nextD[r]);
        for (std::uint32_t q = 0; q < 4; ++q) {
            EXPECT_EQ(next[r].derivatives()[q], Td(r, q)) << r << ", " << q;
        }
    }
    std::vector<Number> p(2);
    marginal<Number>(pi, 2, p);
    EXPECT_EQ(p[0].derivatives()[2], 1.0);
    EXPECT_EQ(p[0].derivatives()[1], 0.0);
}

}  // namespace
}  // namespace calyndra::csm
