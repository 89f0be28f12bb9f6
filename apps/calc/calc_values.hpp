// Calc's values as our worksheet values and back: what Calc passes for one argument of a
// worksheet function becomes the XlfOper that Excel would pass for the same cells, and a
// function's result becomes the table Calc shows.
#pragma once

#include "platform/xlf_oper.hpp"

#include <com/sun/star/uno/Any.hxx>
#include <com/sun/star/uno/Sequence.hxx>
#include <rtl/string.hxx>
#include <rtl/ustring.hxx>

namespace calyndra::calc {

using rtl::OString;
using rtl::OUString;
using rtl::OUStringToOString;

using ResultTable = css::uno::Sequence<css::uno::Sequence<css::uno::Any>>;

// One argument. Calc passes an omitted argument as nothing (missing), a number as a double
// (a logical too: TRUE is 1), a text as a string and a range as a sequence of rows. In a
// range an empty cell arrives as an empty string; it becomes an empty cell, as in Excel.
// For an argument the function reads as a logical (`logical`), a number 1 or 0 given on
// its own becomes TRUE or FALSE. Anything else Calc could put into an `any` is taken by
// its nearest kind (integers as numbers, a boolean as a logical); a value of a kind no
// cell holds is a #VALUE! error.
platform::XlfOper fromCalcArgument(const css::uno::Any& value, bool logical);

// The result as rows of cells: numbers (and integers) as doubles, a logical as 1 or 0 since
// Calc shows a boolean result as 0, texts as strings, an empty cell as an empty string and
// an error value as its literal (#N/A). A single value is a table of one cell.
ResultTable toCalcResult(const platform::XlfOper& result);

}  // namespace calyndra::calc
