/*
 * Translates worksheet values between the host's memory layout and XlfOper. On reading, fromOper12
 * checks an array's shape and converts its elements one by one, turning counted UTF-16 texts into
 * UTF-8. On writing, Oper12Value::assign lays the whole value out in local buffers, moves them
 * into the object and sets the internal pointers last. That order matters: the text buffer may
 * move while it grows, and an exception during layout must not disturb the content already held.
 */
#include "platform/windows/oper12.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>

namespace calyndra::platform {

namespace {

XlErrorCode errorCodeOf(int code) {
    switch (code) {
        case xl::kErrNull: return XlErrorCode::Null;
        case xl::kErrDiv0: return XlErrorCode::Div0;
        case xl::kErrValue: return XlErrorCode::Value;
        case xl::kErrRef: return XlErrorCode::Ref;
        case xl::kErrName: return XlErrorCode::Name;
        case xl::kErrNum: return XlErrorCode::Num;
        default: return XlErrorCode::NA;  // #N/A and anything newer: no value is available
    }
}

int errorCodeOf(XlErrorCode code) {
    switch (code) {
        case XlErrorCode::Null: return xl::kErrNull;
        case XlErrorCode::Div0: return xl::kErrDiv0;
        case XlErrorCode::Value: return xl::kErrValue;
        case XlErrorCode::Ref: return xl::kErrRef;
        case XlErrorCode::Name: return xl::kErrName;
        case XlErrorCode::Num: return xl::kErrNum;
        case XlErrorCode::NA: return xl::kErrNA;
    }
    // Reached only by a value outside the enumerators, which is then reported as #N/A.
    return xl::kErrNA;
}

// A single value; arrays are handled by the caller since they may not nest.
XlfOper fromScalar(const xl::Oper12& value) {
    switch (xl::baseType(value)) {
        case xl::kTypeNum: return XlfOper::number(value.val.num);
        case xl::kTypeStr: {
            if (value.val.str == nullptr) {
                throw std::runtime_error("The spreadsheet passed a text without characters");
            }
            // The first unit is the count, not a character: "AB" arrives as 2, "A", "B". Since the
            // length comes from there, a zero unit inside the text does not end it.
            const std::size_t length = static_cast<std::uint16_t>(value.val.str[0]);
            return XlfOper::text(utf16ToUtf8(std::u16string_view(value.val.str + 1, length)));
        }
        case xl::kTypeBool: return XlfOper::logical(value.val.xbool != 0);
        case xl::kTypeErr: return XlfOper::error(errorCodeOf(value.val.err));
        case xl::kTypeMissing: return XlfOper::missing();
        case xl::kTypeNil: return XlfOper::empty();
        case xl::kTypeInt: return XlfOper::integer(value.val.w);
        case xl::kTypeRef:
        case xl::kTypeSRef:
            throw std::runtime_error("The spreadsheet passed a cell reference where a value was expected");
        default:
            // Binary data ends here as well: its kind has both the text bit and the integer bit
            // set (0x0802), so it matches neither of those cases.
            throw std::runtime_error("The spreadsheet passed a value of unknown kind " + std::to_string(value.xltype));
    }
}

// Units of the counted text for `text`, without the count; at most the host's limit,
// never ending inside a surrogate pair.
std::u16string hostText(const std::string& text) {
    std::u16string units = utf8ToUtf16(text);
    if (units.size() > static_cast<std::size_t>(xl::kMaxTextLength)) {
        std::size_t keep = static_cast<std::size_t>(xl::kMaxTextLength);
        // When a pair straddles the limit, its first half would be the last unit kept. Dropping
        // that half leaves 32766 units and a text that still converts back without a replacement
        // character.
        if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) {
            --keep;
        }
        units.resize(keep);
    }
    return units;
}

xl::Oper12 missingOper() {
    xl::Oper12 value{};
    // The kind has to be set explicitly, as a zeroed value has kind 0, which fromScalar rejects.
    value.xltype = xl::kTypeMissing;
    return value;
}

// Writes a single value into `out`. A text's units are appended to `texts`, and its owner
// and offset recorded: the pointer is set once the text buffer has stopped growing.
void layOut(const XlfOper& value, xl::Oper12& out, std::vector<xl::Char>& texts, std::vector<std::size_t>& textOffsets,
            std::vector<xl::Oper12*>& textOwners) {
    // Clears whatever the slot held, so a text's pointer stays null until assign fills it in.
    out = xl::Oper12{};
    switch (value.kind()) {
        case XlfOper::Kind::Number:
            out.xltype = xl::kTypeNum;
            out.val.num = value.toDouble();
            break;
        case XlfOper::Kind::Integer:
            out.xltype = xl::kTypeNum;
            out.val.num = static_cast<double>(value.toInt());
            break;
        case XlfOper::Kind::Logical:
            out.xltype = xl::kTypeBool;
            out.val.xbool = value.toBool() ? 1 : 0;
            break;
        case XlfOper::Kind::Error:
            out.xltype = xl::kTypeErr;
            out.val.err = errorCodeOf(value.errorCode());
            break;
        case XlfOper::Kind::Missing: out.xltype = xl::kTypeMissing; break;
        case XlfOper::Kind::Empty: out.xltype = xl::kTypeNil; break;
        case XlfOper::Kind::Text: {
            const std::u16string units = hostText(value.toString());
            out.xltype = xl::kTypeStr;
            // An offset survives a reallocation of the buffer where a pointer would not. For the
            // cells "AB" and "C" the buffer becomes 2, A, B, 1, C and the offsets are 0 and 3.
            textOffsets.push_back(texts.size());
            textOwners.push_back(&out);
            // The count fits in one unit because hostText keeps at most 32767 units.
            texts.push_back(static_cast<xl::Char>(units.size()));
            texts.insert(texts.end(), units.begin(), units.end());
            break;
        }
        // assign unpacks the outer array itself, so an array that gets here is an element of
        // another one.
        case XlfOper::Kind::Array: throw std::invalid_argument("Oper12Value: arrays do not nest");
    }
}

}  // namespace

XlfOper fromOper12(const xl::Oper12* value) {
    if (value == nullptr) {
        return XlfOper::missing();
    }
    if (xl::baseType(*value) != xl::kTypeMulti) {
        return fromScalar(*value);
    }
    const auto& array = value->val.array;
    // These checks must precede the loops, which trust the dimensions and the pointer when
    // indexing. Empty arrays are refused along with negative or oversized ones.
    if (array.rows <= 0 || array.columns <= 0 || array.rows > kMaxArrayRows || array.columns > kMaxArrayColumns ||
        array.elements == nullptr) {
        throw std::runtime_error("The spreadsheet passed an array of " + std::to_string(array.rows) + " rows and " +
                                 std::to_string(array.columns) + " columns, which no range has");
    }
    XlfOper result = XlfOper::array(array.rows, array.columns);
    for (std::int32_t r = 0; r < array.rows; ++r) {
        for (std::int32_t c = 0; c < array.columns; ++c) {
            // Elements lie row by row: in an array of 2 rows and 3 columns, row 1 and column 2
            // (both from 0) give index 1 * 3 + 2 = 5.
            const xl::Oper12& element =
                array.elements[static_cast<std::size_t>(r) * static_cast<std::size_t>(array.columns) +
                               static_cast<std::size_t>(c)];
            // Gives nesting its own message; fromScalar would merely report an unknown kind.
            if (xl::baseType(element) == xl::kTypeMulti) {
                throw std::runtime_error("The spreadsheet passed an array inside an array");
            }
            // One element that cannot be converted makes the whole array fail, since the exception
            // from fromScalar is not caught here.
            result.set(r, c, fromScalar(element));
        }
    }
    return result;
}

Oper12Value::Oper12Value() : root_(missingOper()) {}

void Oper12Value::assign(const XlfOper& value) {
    xl::Oper12 root{};
    std::vector<xl::Oper12> elements;
    std::vector<xl::Char> texts;
    std::vector<std::size_t> textOffsets;
    std::vector<xl::Oper12*> textOwners;
    if (value.isArray()) {
        const auto rows = value.rows();
        const auto columns = value.columns();
        // Sized once, before layOut records addresses of elements in textOwners; growing this
        // vector later would invalidate them.
        elements.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(columns));
        for (std::int32_t r = 0; r < rows; ++r) {
            for (std::int32_t c = 0; c < columns; ++c) {
                layOut(value.at(r, c),
                       elements[static_cast<std::size_t>(r) * static_cast<std::size_t>(columns) +
                                static_cast<std::size_t>(c)],
                       texts, textOffsets, textOwners);
            }
        }
        root.xltype = xl::kTypeMulti;
        root.val.array.rows = rows;
        root.val.array.columns = columns;
    } else {
        // Records at most one text owner, the address of the local root, which is redirected
        // further down.
        layOut(value, root, texts, textOffsets, textOwners);
    }
    // Nothing below throws: the buffers are complete and only pointers are set.
    root_ = root;
    elements_ = std::move(elements);
    texts_ = std::move(texts);
    // A moved vector keeps its buffer, so owners inside the elements stay valid; a text
    // at the root was laid out in the local copy.
    if (root_.xltype == xl::kTypeMulti) {
        root_.val.array.elements = elements_.data();
    } else if (!textOwners.empty()) {
        // Otherwise the pointer would be written to the local root, and the member that get()
        // hands out would keep a null text.
        textOwners.front() = &root_;
    }
    // Runs after the move, when texts_ has its final buffer. Each owner receives the address of
    // its count unit, not of the first character.
    for (std::size_t k = 0; k < textOwners.size(); ++k) {
        textOwners[k]->val.str = texts_.data() + textOffsets[k];
    }
}

void Oper12Value::clear() noexcept {
    // Resetting the root first means it no longer refers to the buffers emptied below.
    root_ = missingOper();
    elements_ = {};
    texts_ = {};
}

}  // namespace calyndra::platform
