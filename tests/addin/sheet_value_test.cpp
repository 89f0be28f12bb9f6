/*
 * Checks the value type the add-in computes with and its conversions from and to worksheet values.
 * Copies of a value own their nested lists and texts, while a shared object is held in common.
 * Reading takes a scalar or a range's top-left cell and refuses errors and empty cells; writing
 * gives each kind a cell value, with empty text for those that have no cell form.
 */
#include "addin/sheet_value.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::addin {
namespace {

using platform::XlErrorCode;
using platform::XlfOper;
using ::testing::StrEq;
using ::testing::ThrowsMessage;
using Kind = SheetValue::Kind;

TEST(SheetValueTest, EveryKindCarriesItsTag) {
    // The numbers are written out so that reordering the kinds fails here, even though tag and
    // kind would still agree.
    const std::vector<std::pair<SheetValue, int>> cases = {
        {SheetValue::real(1.5), 0},
        {SheetValue::integer(3), 1},
        {SheetValue::logical(true), 2},
        {SheetValue::text("a"), 3},
        {SheetValue::shared(std::make_shared<int>(1)), 4},
        {SheetValue::list({SheetValue::real(1.0)}), 5},
        {SheetValue(), 6},
    };
    for (const auto& [value, tag] : cases) {
        EXPECT_EQ(value.tag(), tag);
        EXPECT_EQ(static_cast<int>(value.kind()), tag);
    }
}

TEST(SheetValueTest, CopiesOwnTheirPayloadAndShareOnlySharedObjects) {
    const SheetValue list = SheetValue::list({SheetValue::text("inner"), SheetValue::list({SheetValue::integer(1)})});
    SheetValue copy = list;
    auto& items = std::get<std::vector<SheetValue>>(copy.payload());
    // Both changes go below the top level, one to a text and one to a nested list; a copy that
    // shared its items would change the original too.
    std::get<std::string>(items[0].payload()) = "changed";
    std::get<std::vector<SheetValue>>(items[1].payload()).push_back(SheetValue::real(2.0));
    EXPECT_EQ(list, SheetValue::list({SheetValue::text("inner"), SheetValue::list({SheetValue::integer(1)})}));
    EXPECT_NE(copy, list);

    SheetValue assigned = SheetValue::real(0.0);
    // Assignment has to replace a payload of another kind, here a number by a list.
    assigned = list;
    EXPECT_EQ(assigned, list);

    const auto object = std::make_shared<const int>(7);
    const SheetValue shared = SheetValue::shared(object);
    const SheetValue sharedCopy = shared;
    EXPECT_EQ(std::get<std::shared_ptr<const void>>(sharedCopy.payload()).get(), object.get());
    // The three owners are object, shared and sharedCopy: the conversion to a pointer to const
    // void keeps the same count.
    EXPECT_EQ(object.use_count(), 3);
}

TEST(ToSheetValueTest, ReadsEachKindOfScalar) {
    const std::vector<std::pair<XlfOper, SheetValue>> cases = {
        {XlfOper::missing(), SheetValue()},
        {XlfOper::logical(false), SheetValue::logical(false)},
        {XlfOper::integer(-4), SheetValue::integer(-4)},
        {XlfOper::number(2.5), SheetValue::real(2.5)},
        {XlfOper::text("0.9"), SheetValue::text("0.9")},
        {XlfOper::text(""), SheetValue::text("")},
        // A range where one value is expected is read from its top-left cell.
        {XlfOper::fromRows({{XlfOper::number(7.0), XlfOper::number(8.0)}, {XlfOper::number(9.0), XlfOper::text("x")}}),
         SheetValue::real(7.0)},
        {XlfOper::fromRows({{XlfOper::logical(true)}}), SheetValue::logical(true)},
        {XlfOper::array(0, 3), SheetValue()},
        {XlfOper::array(3, 0), SheetValue()},
    };
    for (const auto& [oper, expected] : cases) {
        SCOPED_TRACE(testing::Message() << oper);
        EXPECT_EQ(toSheetValue(oper), expected);
    }
}

TEST(ToSheetValueTest, RefusesErrorValuesAndEmptyCells) {
    // Only the top-left cell decides: the third case fails on its error although a number stands
    // beside it. The 2 x 2 array starts out with empty cells and is refused, whereas an array with
    // no rows or no columns has no cell at all and reads as an omitted value in the test above.
    const std::vector<XlfOper> cases = {
        XlfOper::error(XlErrorCode::NA),
        XlfOper::empty(),
        XlfOper::fromRows({{XlfOper::error(XlErrorCode::Value), XlfOper::number(1.0)}}),
        XlfOper::array(2, 2),
    };
    for (const auto& oper : cases) {
        SCOPED_TRACE(testing::Message() << oper);
        EXPECT_THAT([&] { toSheetValue(oper); },
                    ThrowsMessage<std::runtime_error>(StrEq("Cannot convert to scalar value")));
    }
}

TEST(ToWorksheetValueTest, GivesEachKindItsWorksheetValue) {
    // A shared object, a list and an omitted value come out as empty text rather than as an error.
    const std::vector<std::pair<SheetValue, XlfOper>> cases = {
        {SheetValue::real(-0.25), XlfOper::number(-0.25)},
        {SheetValue::integer(2010), XlfOper::integer(2010)},
        {SheetValue::logical(true), XlfOper::logical(true)},
        {SheetValue::text("Fit Error"), XlfOper::text("Fit Error")},
        {SheetValue::shared(std::make_shared<int>(1)), XlfOper::text("")},
        {SheetValue::list({SheetValue::real(1.0)}), XlfOper::text("")},
        {SheetValue(), XlfOper::text("")},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(testing::Message() << value);
        EXPECT_EQ(toWorksheetValue(value), expected);
    }
}

}  // namespace
}  // namespace calyndra::addin
