// The internal checks and the narrowing cast: exception families and exact messages.
#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

namespace calyndra::numerics {
namespace {

template <typename Exception, typename Body>
std::string messageOf(Body&& body) {
    try {
        body();
    } catch (const Exception& e) {
        return e.what();
    }
    ADD_FAILURE() << "expected an exception";
    return {};
}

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

TEST(CheckEqualsTest, PrintsCountsAsIntegersAndRealsInGeneralForm) {
    struct Case {
        std::string expectedMessage;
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

TEST(SafeCastTest, NarrowsValuesThatFit) {
    EXPECT_EQ(Utils::safe_cast<std::int32_t>(std::uint64_t{2147483647}), 2147483647);
    EXPECT_EQ(Utils::safe_cast<std::int32_t>(std::uint64_t{0}), 0);
}

TEST(SafeCastTest, ValueTooLargeIsAnOutOfRangeLogicError) {
    const std::string message =
        messageOf<std::out_of_range>([] { Utils::safe_cast<std::int32_t>(std::uint64_t{2147483648}); });
    EXPECT_EQ(message.rfind("Utils: safe_cast of 2147483648 from type ", 0), 0u) << message;
    EXPECT_NE(message.find("failed due to: bad numeric conversion: positive overflow"), std::string::npos)
        << message;
    // The worksheet reports logic errors as internal errors, so the family matters.
    EXPECT_THROW(Utils::safe_cast<std::int32_t>(std::numeric_limits<std::uint64_t>::max()), std::logic_error);
}

}  // namespace
}  // namespace calyndra::numerics
