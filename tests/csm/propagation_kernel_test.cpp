/*
 * Checks that propagating extended distributions over only the non-zero transition entries gives
 * the dense matrix product's result down to the last bit. One random parameter vector feeds four
 * runs: dense and sparse, each on numbers with derivatives and on plain doubles. The dense runs
 * take the expanded square matrix, while the sparse ones read the transition parameters directly.
 * All runs start from the same year 0, which must be filled in before propagation, and the
 * comparisons cover the later years.
 */
#include "csm/propagation_kernel.hpp"

#include "csm/auto_diff_number.hpp"
#include "csm/state_space.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace calyndra::csm {
namespace {

using Number = AutoDiffNumber<double>;

// The bounds and the fast objective propagate over T's non-zeros only and must give the
// dense product's numbers exactly, signs of zeros included, so these compare bit patterns.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

void expectSameBits(const Number& sparse, const Number& dense, const std::string& where) {
    EXPECT_EQ(bits(sparse.value()), bits(dense.value())) << where << ": " << sparse.value() << " vs " << dense.value();
    // The derivative loop indexes both spans by the dense size, so a length mismatch has to end
    // this helper first; the calling test still goes on.
    ASSERT_EQ(sparse.derivatives().size(), dense.derivatives().size()) << where;
    for (std::size_t i = 0; i < dense.derivatives().size(); ++i) {
        EXPECT_EQ(bits(sparse.derivatives()[i]), bits(dense.derivatives()[i]))
            << where << ", derivative " << i << ": " << sparse.derivatives()[i] << " vs " << dense.derivatives()[i];
    }
}

// Random transition entries and pi_0 as numbers seeded with all P parameters, as the
// bounds seed them, with exact and negative zeros among them: the sparse years must match
// the dense ones bit for bit, values and derivatives, in doubles and on numbers.
TEST(PropagationKernel, SparseYearsAreTheDenseYearsBitForBit) {
    const unsigned seed = 20260115;
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    const std::size_t years = 5;
    // P = K * D + D, so these cases have 2, 6, 24 and 36 parameters.
    for (const auto& [K, m] : {std::pair{1u, 1u}, std::pair{2u, 0u}, std::pair{2u, 2u}, std::pair{3u, 1u}}) {
        const StateSpace s(K, m);
        std::vector<double> x(s.P);
        for (std::size_t i = 0; i < x.size(); ++i) {
            // For K = 2, m = 0 this puts 0.0 at index 3, a transition entry, and -0.0 at index 5,
            // in pi_0. K = 1 has two parameters and so gets neither.
            x[i] = i % 7 == 3 ? 0.0 : i % 7 == 5 ? -0.0 : uniform(engine);
        }
        std::vector<Number> theta(s.P);
        for (std::size_t i = 0; i < s.P; ++i) {
            // A parameter whose value is zero still has a derivative with respect to itself, so a
            // term cannot be dropped merely because its value is zero.
            theta[i].setVariable(x[i], i, s.P);
        }
        std::vector<Number> T(static_cast<std::size_t>(s.D) * s.D);
        extendedTransitionMatrix<Number>(theta, K, m, T);
        std::vector<double> Td(T.size());
        extendedTransitionMatrix<double>(x, K, m, Td);

        std::vector<Number> denseExtended(years * s.D), sparseExtended(years * s.D);
        std::vector<Number> denseMarginals(years * K), sparseMarginals(years * K);
        std::vector<double> denseD(years * s.D), sparseD(years * s.D), denseDM(years * K), sparseDM(years * K);
        // The initial distribution follows the K * D transition parameters and fills the first D
        // slots, which are year 0.
        for (std::uint32_t e = 0; e < s.D; ++e) {
            denseExtended[e] = sparseExtended[e] = theta[s.KD + e];
            denseD[e] = sparseD[e] = x[s.KD + e];
        }
        marginal<Number>(std::span<const Number>(denseExtended).first(s.D), K,
                         std::span<Number>(denseMarginals).first(K));
        marginal<Number>(std::span<const Number>(sparseExtended).first(s.D), K,
                         std::span<Number>(sparseMarginals).first(K));
        const std::span<const Number> columns = std::span<const Number>(theta).first(s.KD);
        propagateYears<Number>(T, K, s.D, years, denseExtended, denseMarginals);
        propagateYearsSparse<Number>(columns, K, s.Km, years, sparseExtended, sparseMarginals);
        propagateYears<double>(Td, K, s.D, years, denseD, denseDM);
        propagateYearsSparse<double>(std::span<const double>(x).first(s.KD), K, s.Km, years, sparseD, sparseDM);

        const std::string name = "K = " + std::to_string(K) + ", m = " + std::to_string(m);
        // Year 0 is copied input, so checking starts at year 1; entry i belongs to year i / D.
        for (std::size_t i = s.D; i < denseExtended.size(); ++i) {
            expectSameBits(sparseExtended[i], denseExtended[i], name + ", pi entry " + std::to_string(i));
            EXPECT_EQ(bits(sparseD[i]), bits(denseD[i])) << name << ", pi entry " << i << " in doubles";
        }
        for (std::size_t i = K; i < denseMarginals.size(); ++i) {
            expectSameBits(sparseMarginals[i], denseMarginals[i], name + ", marginal " + std::to_string(i));
            EXPECT_EQ(bits(sparseDM[i]), bits(denseDM[i])) << name << ", marginal " << i << " in doubles";
        }
    }
}

}  // namespace
}  // namespace calyndra::csm
