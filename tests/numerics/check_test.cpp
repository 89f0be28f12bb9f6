// The internal checks, the message helpers and the narrowing cast: exception families and
// exact messages.
#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

namespace calyndra::numerics {
namespace {

// Runs body and returns the text of what it throws. The handler takes Exception by reference, so a
// class derived from it matches too: this checks the family, not the exact type. An exception
// outside the family is not caught here and leaves through the caller. Callers name Exception
// explicitly because it cannot be deduced; Body is.
template <typename Exception, typename Body>
std::string messageOf(Body&& body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.what();
    }
    // Reached only when body returned normally. ADD_FAILURE records the failure without returning,
    // so it can stand in a function with a return value, where the ASSERT macros cannot; the empty
    // string then fails the caller's comparison too.
    ADD_FAILURE() << "expected an exception";
    return {};
}

// Catching by the base class shows that handlers for std::runtime_error also receive a
// DataException, with its text unchanged.
TEST(DataExceptionTest, IsARuntimeErrorCarryingItsMessage) {
    const std::string message = messageOf<std::runtime_error>([] { throw DataException("No observed data"); });
    EXPECT_EQ(message, "No observed data");
}

TEST(CheckTest, PassesSilentlyWhenTheConditionHolds) {
    EXPECT_NO_THROW(check(true));
    EXPECT_NO_THROW(check(true, "Dimension positive"));
    EXPECT_NO_THROW(checkEquals(5, 5));
}

TEST(CheckTest, FailuresAreDomainErrorsWithExactMessages) {
    EXPECT_EQ(messageOf<std::domain_error>([] { check(false); }), "Condition not met");
    EXPECT_EQ(messageOf<std::domain_error>([] { check(false, "Dimension positive"); }),
              "Condition \"Dimension positive\" not met");
}

// The integer rows and the real rows follow different rules: 1234567 keeps all seven digits, where
// the general form with six significant digits would give 1.23457e+06, while 1e20 does turn into
// 1e+20.
TEST(CheckEqualsTest, PrintsCountsAsIntegersAndRealsInGeneralForm) {
    struct Case {
        std::string expectedMessage;
        // Each lambda has a type of its own; std::function gives them a common one, so that they
        // fit in one array and run only inside messageOf.
        std::function<void()> body;
    };
    const Case cases[] = {
        {"Expected 5 but actual 4", [] { checkEquals(5, 4); }},
        {"Expected 3 but actual 1234567", [] { checkEquals(std::size_t{3}, std::int64_t{1234567}); }},
        {"Expected 0.5 but actual 0.25", [] { checkEquals(0.5, 0.25); }},
        {"Expected 1e+20 but actual 2", [] { checkEquals(1e20, 2.0); }},
        {"Expected 5 but actual 4: sizes", [] { checkEquals(5, 4, "sizes"); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageOf<std::domain_error>(c.body), c.expectedMessage);
    }
}

// Each argument prints as Boost.Format prints its own type: the sites' messages depend on it.
TEST(FormatMessageTest, FormatsEachArgumentAsItsOwnType) {
    struct Case {
        std::string expected;
        std::string actual;
    };
    // One std::string and one C string, so that the last row sends both kinds through %s.
    const std::string label = "Lower Bounds";
    const char* reason = "bad numeric conversion";
    // The precisions are chosen to show in the text: 1234.56789 has nine significant digits and
    // survives %.10g but not the default six, 0.1 at %.15g stays short where 17 digits would show
    // its binary error, and 481.7 rounds to 482 under %.0f.
    const Case cases[] = {
        {"No observed data", formatMessage("No observed data")},
        {"100% of 3", formatMessage("100%% of %d", 3)},
        {"3 times but 2 survey numbers",
         formatMessage("%d times but %d survey numbers", std::int64_t{3}, std::size_t{2})},
        {"Expected 4096 but actual -1", formatMessage("Expected %g but actual %g", 4096u, -1)},
        {"share 0.25 at 1e+20", formatMessage("share %g at %g", 0.25, 1e20)},
        {"from 2030 to 0.1 (-2147483648)", formatMessage("from %.15g to %.15g (%.15g)", 2030.0, 0.1, -2147483648.0)},
        {"at 1234.56789 about 482 MiB", formatMessage("at %.10g about %.0f MiB", 1234.56789, 481.7)},
        {"Lower Bounds: inf, bad numeric conversion",
         formatMessage("%s: %g, %s", label, std::numeric_limits<double>::infinity(), reason)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.actual, c.expected);
    }
}

TEST(ThrowFormattedTest, ThrowsExactlyTheGivenTypeWithTheFormattedText) {
    struct Case {
        // std::type_info cannot be copied, so the expected type is held as a std::type_index,
        // which can be stored and compared.
        std::type_index type;
        std::string message;
        std::function<void()> body;
    };
    const Case cases[] = {
        {typeid(DataException), "Number of starts cannot exceed 1000",
         [] { throwFormatted<DataException>("Number of starts cannot exceed %d", 1000u); }},
        {typeid(std::invalid_argument), "pseudoInverse: tolerance -0.5 is not a non-negative number",
         [] {
             throwFormatted<std::invalid_argument>("pseudoInverse: tolerance %g is not a non-negative number", -0.5);
         }},
        {typeid(std::runtime_error), "CSMObjectiveFunction: parameter 7 is nan",
         [] {
             throwFormatted<std::runtime_error>("CSMObjectiveFunction: parameter %d is %g", std::size_t{7},
                                                std::numeric_limits<double>::quiet_NaN());
         }},
        {typeid(std::domain_error), "Condition \"sizes\" not met",
         [] { throwFormatted<std::domain_error>("Condition \"%s\" not met", std::string("sizes")); }},
    };
    for (const Case& c : cases) {
        try {
            c.body();
            // Recorded, not returned from, so the remaining rows still run after a body that
            // throws nothing.
            ADD_FAILURE() << "nothing thrown for \"" << c.message << "\"";
        } catch (const std::exception& e) {
            // Applied to a reference to a polymorphic object, typeid gives the type actually
            // thrown. A DataException where a plain std::runtime_error is expected therefore fails
            // here, which a catch by family would miss.
            EXPECT_EQ(std::type_index(typeid(e)), c.type) << "thrown as " << typeid(e).name() << ": " << e.what();
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// 2147483647 is 2^31 - 1, the largest std::int32_t, so the upper limit itself must still convert.
TEST(SafeCastTest, NarrowsValuesThatFit) {
    EXPECT_EQ(Utils::safe_cast<std::int32_t>(std::uint64_t{2147483647}), 2147483647);
    EXPECT_EQ(Utils::safe_cast<std::int32_t>(std::uint64_t{0}), 0);
}

// 2147483648 is one past that limit, the smallest value that must be refused.
TEST(SafeCastTest, ValueTooLargeIsAnOutOfRangeLogicError) {
    const std::string message =
        messageOf<std::out_of_range>([] { Utils::safe_cast<std::int32_t>(std::uint64_t{2147483648}); });
    // With start position 0, rfind can match only at index 0, so this is a test for the prefix.
    // The type name that follows it is not compared.
    EXPECT_EQ(message.rfind("Utils: safe_cast of 2147483648 from type ", 0), 0u) << message;
    EXPECT_NE(message.find("failed due to: bad numeric conversion: positive overflow"), std::string::npos) << message;
    // The worksheet reports logic errors as internal errors, so the family matters.
    EXPECT_THROW(Utils::safe_cast<std::int32_t>(std::numeric_limits<std::uint64_t>::max()), std::logic_error);
}

}  // namespace
}  // namespace calyndra::numerics
