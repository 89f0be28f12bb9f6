// How a failed call reads in its cell: input errors with their message, the rest hidden.
#include "addin/worksheet_error.hpp"

#include "numerics/check.hpp"

#include <boost/format.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::addin {
namespace {

using platform::XlfOper;

// Runs the body and returns the text for what it throws. currentExceptionText takes no argument
// and reads the exception being handled, so it has to be called inside the handler. The last
// return makes a body that throws nothing fail the comparison instead of passing unseen.
template <typename Body>
std::string textOf(Body&& body) {
    try {
        body();
    } catch (...) {
        return currentExceptionText();
    }
    return "no exception";
}

TEST(WorksheetErrorTest, RuntimeErrorsShowTheirMessageOthersAreInternal) {
    EXPECT_EQ(textOf([] { throw numerics::DataException("No observed data"); }), "Error: No observed data");
    EXPECT_EQ(textOf([] { throw std::runtime_error("Wrong begin and end years"); }),
              "Error: Wrong begin and end years");
    // The failed check has a message of its own, which must not reach the cell.
    EXPECT_EQ(textOf([] { numerics::check(false, "Dimension positive"); }), "Internal error");
    EXPECT_EQ(textOf([] { throw std::bad_alloc(); }), "Internal error");
    EXPECT_EQ(textOf([] { throw 42; }), "Internal error");
}

TEST(GuardWorksheetCallTest, ReturnsTheBodysResult) {
    const XlfOper table = XlfOper::fromRows({{XlfOper::text("(2, 1)")}, {XlfOper::number(1.0)}});
    EXPECT_EQ(guardWorksheetCall([&] { return table; }), table);
}

struct FailureCase {
    const char* name;
    std::function<void()> fail;
    std::string cell;
};

TEST(GuardWorksheetCallTest, TurnsEveryFailureIntoOneText) {
    // std::bad_alloc and Boost.Format's errors derive from std::exception but not from
    // std::runtime_error, and an int from neither, so these cases hide their cause.
    const std::vector<FailureCase> cases = {
        {"input error", [] { throw numerics::DataException("No observed data"); }, "Error: No observed data"},
        {"failed check", [] { numerics::check(false); }, "Internal error"},
        {"out of memory", [] { throw std::bad_alloc(); }, "Internal error"},
        // Two directives and one argument: Boost.Format throws boost::io::too_few_args.
        {"format error", [] { (void)(boost::format("%d times but %d survey numbers") % 3).str(); }, "Internal error"},
        {"not a std::exception", [] { throw 42; }, "Internal error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const XlfOper result = guardWorksheetCall([&]() -> XlfOper {
            c.fail();
            // Reached only if fail returns; the number then differs from the expected text and the
            // case fails.
            return XlfOper::number(0.0);
        });
        EXPECT_EQ(result, XlfOper::text(c.cell));
    }
}

}  // namespace
}  // namespace calyndra::addin
