// How a failed call reads in its cell: input errors with their message, the rest hidden.
#include "addin/worksheet_error.hpp"

#include "numerics/check.hpp"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace calyndra::addin {
namespace {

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
    EXPECT_EQ(textOf([] { numerics::check(false, "Dimension positive"); }), "Internal error");
    EXPECT_EQ(textOf([] { throw std::bad_alloc(); }), "Internal error");
    EXPECT_EQ(textOf([] { throw 42; }), "Internal error");
}

}  // namespace
}  // namespace calyndra::addin
