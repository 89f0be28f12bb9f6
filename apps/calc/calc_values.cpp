/*
 * Converts cell values between Calc's `Any` and XlfOper, in both directions and without keeping
 * any state. On the way in, a sequence is tried as a range and built up cell by cell, while any
 * other value is converted on its own; both paths share one scalar conversion, told by a flag
 * which of them it serves. On the way out, the result becomes a table with at least one cell.
 */
#include "calc_values.hpp"

#include <rtl/ustring.hxx>

#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

namespace calyndra::calc {

using css::uno::Any;
using css::uno::Sequence;
using css::uno::TypeClass;
using platform::XlErrorCode;
using platform::XlfOper;

namespace {

std::string toUtf8(const OUString& text) {
    const OString bytes = OUStringToOString(text, RTL_TEXTENCODING_UTF8);
    // The length is passed along, so a text with a NUL character inside is not cut short there.
    return std::string(bytes.getStr(), static_cast<std::size_t>(bytes.getLength()));
}

OUString fromUtf8(const std::string& text) {
    return OUString(text.data(), static_cast<sal_Int32>(text.size()), RTL_TEXTENCODING_UTF8);
}

// One value that is not a range: in a range (`inRange`) an empty string is an empty cell.
XlfOper scalarFromAny(const Any& value, bool inRange) {
    switch (value.getValueTypeClass()) {
        // The same void value means two things: an omitted argument when it stands alone, a blank
        // cell when it sits in a range.
        case TypeClass::TypeClass_VOID: return inRange ? XlfOper::empty() : XlfOper::missing();
        case TypeClass::TypeClass_DOUBLE:
        case TypeClass::TypeClass_FLOAT:
        case TypeClass::TypeClass_BYTE:
        case TypeClass::TypeClass_SHORT:
        case TypeClass::TypeClass_UNSIGNED_SHORT:
        case TypeClass::TypeClass_LONG:
        case TypeClass::TypeClass_UNSIGNED_LONG:
        case TypeClass::TypeClass_HYPER:
        case TypeClass::TypeClass_UNSIGNED_HYPER: {
            double x = 0.0;
            value >>= x;
            return XlfOper::number(x);
        }
        case TypeClass::TypeClass_BOOLEAN:
            return XlfOper::logical(*static_cast<const sal_Bool*>(value.getValue()) != 0);
        case TypeClass::TypeClass_STRING: {
            OUString text;
            value >>= text;
            if (inRange && text.isEmpty()) {
                return XlfOper::empty();
            }
            return XlfOper::text(toUtf8(text));
        }
        default: return XlfOper::error(XlErrorCode::Value);
    }
}

// A range: rows of any kind of element sequence Calc might use. Rows of unequal length
// (which Calc never sends) are padded with empty cells.
template <typename Element>
XlfOper rangeFromRows(const Sequence<Sequence<Element>>& rows) {
    // The widest row sets the width: rows of 2 and 3 cells give 3 columns, and the loop below
    // leaves the short row's last cell unset.
    sal_Int32 columns = 0;
    for (const auto& row : rows) {
        columns = std::max(columns, row.getLength());
    }
    XlfOper result = XlfOper::array(rows.getLength(), columns);
    for (sal_Int32 i = 0; i < rows.getLength(); ++i) {
        for (sal_Int32 j = 0; j < rows[i].getLength(); ++j) {
            if constexpr (std::is_same_v<Element, Any>) {
                const Any& element = rows[i][j];
                if (element.getValueTypeClass() == TypeClass::TypeClass_SEQUENCE) {
                    result.set(i, j, XlfOper::error(XlErrorCode::Value));
                } else {
                    result.set(i, j, scalarFromAny(element, true));
                }
            } else {
                result.set(i, j, scalarFromAny(Any(rows[i][j]), true));
            }
        }
    }
    return result;
}

// Tries one element type. `range` is written only on success, so a caller can chain attempts on
// the same variable.
template <typename Element>
bool extractRange(const Any& value, XlfOper& range) {
    Sequence<Sequence<Element>> rows;
    if (value >>= rows) {
        range = rangeFromRows(rows);
        return true;
    }
    return false;
}

}  // namespace

XlfOper fromCalcArgument(const Any& value, bool logical) {
    if (value.getValueTypeClass() == TypeClass::TypeClass_SEQUENCE) {
        XlfOper range;
        // The attempts stop at the first element type that fits. A sequence that is none of the
        // three, such as a flat one without rows, ends as #VALUE!.
        if (extractRange<Any>(value, range) || extractRange<double>(value, range) ||
            extractRange<OUString>(value, range)) {
            return range;
        }
        return XlfOper::error(XlErrorCode::Value);
    }
    XlfOper scalar = scalarFromAny(value, false);
    // Only a lone number gets here, since ranges have already returned. 1 becomes TRUE and 0
    // FALSE, but 2 stays a number for the function to judge.
    if (logical && scalar.isNumber()) {
        const double x = scalar.toDouble();
        if (x == 1.0 || x == 0.0) {
            return XlfOper::logical(x == 1.0);
        }
    }
    return scalar;
}

namespace {

Any cellToAny(const XlfOper& cell) {
    switch (cell.kind()) {
        case XlfOper::Kind::Number:
        case XlfOper::Kind::Integer:
        case XlfOper::Kind::Logical: return Any(cell.toDouble());
        case XlfOper::Kind::Text: return Any(fromUtf8(cell.toString()));
        case XlfOper::Kind::Error: return Any(fromUtf8(std::string(platform::errorText(cell.errorCode()))));
        case XlfOper::Kind::Missing:
        case XlfOper::Kind::Empty:
        case XlfOper::Kind::Array: break;
    }
    // Missing and empty cells, and an array nested in a cell, all leave the switch to end here.
    return Any(OUString());
}

}  // namespace

ResultTable toCalcResult(const XlfOper& result) {
    // An array without rows or columns still yields one cell, holding an empty string.
    if (!result.isArray() || result.rows() == 0 || result.columns() == 0) {
        const Any cell = result.isArray() ? Any(OUString()) : cellToAny(result);
        const Sequence<Any> row(&cell, 1);
        return ResultTable(&row, 1);
    }
    ResultTable table(result.rows());
    // Sequences are copy-on-write, so the writable pointer is fetched once per sequence, not per
    // cell. A row must be resized before its pointer is taken, because realloc can move the cells.
    auto* rows = table.getArray();
    for (std::int32_t i = 0; i < result.rows(); ++i) {
        rows[i].realloc(result.columns());
        auto* cells = rows[i].getArray();
        for (std::int32_t j = 0; j < result.columns(); ++j) {
            cells[j] = cellToAny(result.at(i, j));
        }
    }
    return table;
}

}  // namespace calyndra::calc
