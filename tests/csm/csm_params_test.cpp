/*
 * Checks how model parameters are validated and how the size of the model follows from them.
 * Constructing a record tests its values in a fixed order, and a table of bad inputs pins which
 * exception type and message come first. The size tests compare the free functions with the
 * record's own methods, then go past the parameter cap and past 32 bits, where a DataException
 * must come instead of a wrapped number. The last test lists which category moves count as jumps.
 */
#include "csm/csm_params.hpp"

#include "numerics/check.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace calyndra::csm {
namespace {

using numerics::DataException;

TEST(CSMParams, ValidRecordsKeepTheirFields) {
    const CSMParams p(1, 1.0, 3, 0.5);
    EXPECT_EQ(p.memory, 1u);
    EXPECT_EQ(p.transitionProbabilityBound, 1.0);
    EXPECT_EQ(p.dimension, 3u);
    EXPECT_EQ(p.lambda, 0.5);
    // Jumps may be bounded to zero without memory; 0 and 1 are both inside the range.
    EXPECT_NO_THROW(CSMParams(0, 0.0, 3, 0.0));
    // With memory, a bound below 1.0 is refused, so exactly 1.0 must still pass.
    EXPECT_NO_THROW(CSMParams(1, 1.0, 3, 0.0));
    // Plain comparisons let NaN through, as documented.
    EXPECT_NO_THROW(
        CSMParams(0, std::numeric_limits<double>::quiet_NaN(), 3, std::numeric_limits<double>::quiet_NaN()));
}

struct InvalidCase {
    const char* name;
    std::uint32_t memory;
    double bound;
    double lambda;
    const char* message;
    // Selects the handler that must run: true for std::domain_error, false for std::out_of_range.
    // Neither type derives from the other, so the order of the handlers does not matter.
    bool isDomainError;
};

class CSMParamsValidation : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(CSMParamsValidation, FirstFailingConditionThrows) {
    const InvalidCase& c = GetParam();
    try {
        // Three categories stay far below the parameter cap even at memory 2 (108 parameters), so
        // a size error cannot stand in for the expected one.
        CSMParams(c.memory, c.bound, 3, c.lambda);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_FALSE(c.isDomainError);
        EXPECT_STREQ(e.what(), c.message);
    } catch (const std::domain_error& e) {
        EXPECT_TRUE(c.isDomainError);
        EXPECT_STREQ(e.what(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CSMParamsValidation,
    ::testing::Values(
        InvalidCase{"BoundAboveOne", 0, 1.5, 0.0, "CSMParams: probability bound out of range", false},
        InvalidCase{"BoundBelowZero", 0, -0.1, 0.0, "CSMParams: probability bound out of range", false},
        InvalidCase{"NegativeLambda", 0, 0.5, -1.0, "CSMParams: regularisation lambda is negative", false},
        InvalidCase{"BoundWithMemory", 1, 0.5, 0.0,
                    "CSMParams: transition probability bound less than 1.0 allowed only for memory == 0", true},
        // All three conditions fail; the bound is reported, being checked first.
        InvalidCase{"BoundReportedFirst", 2, 1.5, -1.0, "CSMParams: probability bound out of range", false},
        InvalidCase{"LambdaBeforeMemoryRule", 1, 0.5, -1.0, "CSMParams: regularisation lambda is negative", false}),
    [](const ::testing::TestParamInfo<InvalidCase>& p) { return std::string(p.param.name); });

TEST(StateSpaceSize, DerivedDimensionsFollowTheTable) {
    struct Row {
        // D = K^(m+1), KD = K * D and P = KD + D; for K = 3, m = 1 that is 9, 27 and 27 + 9 = 36.
        std::uint32_t K, m, D, KD, P;
    };
    for (const Row& r : {Row{1, 0, 1, 1, 2}, Row{2, 0, 2, 4, 6}, Row{3, 0, 3, 9, 12}, Row{2, 1, 4, 8, 12},
                         Row{3, 1, 9, 27, 36}, Row{3, 2, 27, 81, 108}}) {
        SCOPED_TRACE(::testing::Message() << "K = " << r.K << ", m = " << r.m);
        EXPECT_EQ(extendedDimension(r.K, r.m), r.D);
        EXPECT_EQ(parameterCount(r.K, r.m), r.P);
        // Bound 1.0 is valid at every memory, so the rows with m > 0 can be constructed too.
        const CSMParams p(r.m, 1.0, r.K, 0.0);
        EXPECT_EQ(p.extendedDimension(), r.D);
        EXPECT_EQ(p.transitionParameterCount(), r.KD);
        EXPECT_EQ(p.parameterCount(), r.P);
    }
    // One category: a single state whatever the memory.
    EXPECT_EQ(extendedDimension(1, kMaxMemory), 1u);
}

TEST(StateSpaceSize, ModelsAtTheParameterCapAreAcceptedAndBeyondRejected) {
    // K = 63, m = 0: P = 63 * 64 = 4032; K = 64: P = 4160. K = 2, m = 9: P = 3072; m = 10: 6144.
    EXPECT_EQ(parameterCount(63, 0), 4032u);
    EXPECT_THROW(parameterCount(64, 0), DataException);
    EXPECT_EQ(parameterCount(2, 9), 3072u);
    EXPECT_THROW(parameterCount(2, 10), DataException);
    EXPECT_THROW(CSMParams(1, 1.0, 64, 0.0), DataException);
}

TEST(StateSpaceSize, SizesThatOverflowThirtyTwoBitsAreRejectedNotWrapped) {
    // 2^16 categories: K * (K+1) passes 2^32; the largest K squares past 2^64; a huge
    // memory must not loop for ever.
    const std::uint32_t maxK = std::numeric_limits<std::uint32_t>::max();
    EXPECT_THROW(extendedDimension(65536, 0), DataException);
    // Here K + 1 would wrap to 0 in 32 bits, giving a parameter count of 0 that slips under the
    // cap.
    EXPECT_THROW(extendedDimension(maxK, 0), DataException);
    EXPECT_THROW(extendedDimension(maxK, 1), DataException);
    EXPECT_THROW(extendedDimension(3, std::numeric_limits<std::uint32_t>::max()), DataException);
    // One category has a single state at any memory, so the parameter cap cannot catch this; the
    // memory needs a limit of its own.
    EXPECT_THROW(extendedDimension(1, kMaxMemory + 1), DataException);
    // With K still unknown only the memory can be judged; that is an input error too.
    EXPECT_THROW(CSMParams(kMaxMemory + 1, 1.0, 0, 0.0), DataException);
    EXPECT_NO_THROW(CSMParams(kMaxMemory, 1.0, 0, 0.0));
    try {
        // The 64^2 = 4096 states do not exceed 4096 themselves; the 65 * 4096 = 266240 parameters
        // do, so even the state count is refused on the parameter total.
        extendedDimension(64, 1);
        FAIL() << "no exception";
    } catch (const DataException& e) {
        EXPECT_STREQ(e.what(),
                     "Memory length 1 with 64 categories needs more than 4096 model parameters, more than "
                     "can be estimated");
    }
}

TEST(Jumps, AreMovesOfAtLeastTwoCategories) {
    // K = 4: (0,2), (0,3), (1,3), (2,0), (3,0), (3,1) as (from, to).
    std::string jumps;
    // Scanning all 16 pairs into one string also proves the absences: staying, or moving to a
    // neighbour such as (1,2), must add nothing.
    for (std::uint32_t i = 0; i < 4; ++i) {
        for (std::uint32_t j = 0; j < 4; ++j) {
            if (isJump(i, j)) {
                jumps += "(" + std::to_string(i) + "," + std::to_string(j) + ")";
            }
        }
    }
    EXPECT_EQ(jumps, "(0,2)(0,3)(1,3)(2,0)(3,0)(3,1)");
}

}  // namespace
}  // namespace calyndra::csm
