// XLOPER12 values as the spreadsheet passes them: a tree built from the input (numbers of
// any bit pattern, counted UTF-16 texts with stray surrogates, one of up to 65535 units,
// logicals, error codes known and unknown, integers, missing and nil, arrays of up to
// 6 x 6 elements or of impossible sizes, arrays inside arrays, references, flow values,
// unknown kinds, memory bits) is read by fromOper12, which must either refuse it with
// std::runtime_error or give a value that lays out as an XLOPER12 (Oper12Value) and reads
// back as the same value, but for integers becoming numbers and texts cut at the host's
// limit. The tree is always well formed in memory (a text's buffer holds its count, an
// array's its elements): the host guarantees that much.
#include "harness.hpp"

#include "platform/text.hpp"
#include "platform/windows/oper12.hpp"
#include "platform/windows/xlcall.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

using namespace calyndra;
using platform::XlfOper;
namespace xl = platform::xl;

namespace {

constexpr int kMaxDepth = 2;  // the root, its elements, and arrays inside those
constexpr int kMaxSide = 6;   // rows and columns of a well-formed array

// Owns the memory of one tree, as the host owns what it passes.
class HostTree {
public:
    explicit HostTree(FuzzedDataProvider& in) : in_(in) {}

    xl::Oper12 value(int depth) {
        xl::Oper12 v{};
        enum Kind {
            Num,
            NumBits,
            Str,
            StrRepeated,
            StrNull,
            Bool,
            Err,
            Missing,
            Nil,
            Int,
            Multi,
            BadMulti,
            Other,
            Count
        };
        switch (in_.ConsumeIntegralInRange<int>(0, Count - 1)) {
            case Num:
                v.xltype = xl::kTypeNum;
                v.val.num = in_.ConsumeFloatingPoint<double>();
                break;
            case NumBits:  // NaN payloads, infinities, subnormals, -0
                v.xltype = xl::kTypeNum;
                v.val.num = std::bit_cast<double>(in_.ConsumeIntegral<std::uint64_t>());
                break;
            case Str: {
                std::vector<xl::Char>& text = texts_.emplace_back();
                const auto length = in_.ConsumeIntegralInRange<std::size_t>(0, 40);
                text.push_back(static_cast<xl::Char>(length));
                for (std::size_t i = 0; i < length; ++i) {
                    text.push_back(static_cast<xl::Char>(in_.ConsumeIntegral<std::uint16_t>()));
                }
                v.xltype = xl::kTypeStr;
                v.val.str = text.data();
                break;
            }
            case StrRepeated: {  // one long text a tree, up to twice the host's limit of 32767 units
                const auto length = longTextMade_ ? in_.ConsumeIntegralInRange<std::uint16_t>(0, 64)
                                                  : in_.ConsumeIntegral<std::uint16_t>();
                longTextMade_ = longTextMade_ || length > 64;
                const auto unit = static_cast<xl::Char>(in_.ConsumeIntegral<std::uint16_t>());
                std::vector<xl::Char>& text = texts_.emplace_back(std::size_t{length} + 1, unit);
                text[0] = static_cast<xl::Char>(length);
                v.xltype = xl::kTypeStr;
                v.val.str = text.data();
                break;
            }
            case StrNull:
                v.xltype = xl::kTypeStr;
                v.val.str = nullptr;
                break;
            case Bool:
                v.xltype = xl::kTypeBool;
                v.val.xbool = in_.ConsumeIntegral<int>();
                break;
            case Err:
                v.xltype = xl::kTypeErr;
                v.val.err = in_.ConsumeBool()
                                ? in_.PickValueInArray({xl::kErrNull, xl::kErrDiv0, xl::kErrValue, xl::kErrRef,
                                                        xl::kErrName, xl::kErrNum, xl::kErrNA, xl::kErrGettingData})
                                : in_.ConsumeIntegral<int>();
                break;
            case Missing: v.xltype = xl::kTypeMissing; break;
            case Nil: v.xltype = xl::kTypeNil; break;
            case Int:
                v.xltype = xl::kTypeInt;
                v.val.w = in_.ConsumeIntegral<int>();
                break;
            case Multi: {
                const int rows = in_.ConsumeIntegralInRange<int>(1, kMaxSide);
                const int columns = in_.ConsumeIntegralInRange<int>(1, kMaxSide);
                std::vector<xl::Oper12> elements;
                for (int i = 0; i < rows * columns; ++i) {
                    elements.push_back(depth < kMaxDepth ? value(depth + 1) : scalarNumber());
                }
                std::vector<xl::Oper12>& stored = arrays_.emplace_back(std::move(elements));
                v.xltype = xl::kTypeMulti;
                v.val.array.rows = rows;
                v.val.array.columns = columns;
                v.val.array.elements = stored.data();
                break;
            }
            case BadMulti: {  // sizes no range has, or no elements: refused before any is read
                v.xltype = xl::kTypeMulti;
                v.val.array.rows = in_.PickValueInArray(
                    {0, -1, 1, std::numeric_limits<int>::min(), platform::kMaxArrayRows, platform::kMaxArrayRows + 1});
                v.val.array.columns =
                    in_.PickValueInArray({0, -1, 1, std::numeric_limits<int>::min(), platform::kMaxArrayColumns,
                                          platform::kMaxArrayColumns + 1});
                const bool readable = v.val.array.rows > 0 && v.val.array.columns > 0 &&
                                      v.val.array.rows <= platform::kMaxArrayRows &&
                                      v.val.array.columns <= platform::kMaxArrayColumns;
                v.val.array.elements = readable ? nullptr : arrays_.emplace_back(1, scalarNumber()).data();
                break;
            }
            case Other:  // references, flow values, binary data and kinds that do not exist
                v.xltype = in_.ConsumeBool() ? in_.PickValueInArray<std::uint32_t>(
                                                   {xl::kTypeRef, xl::kTypeSRef, xl::kTypeFlow, xl::kTypeBigData})
                                             : in_.ConsumeIntegral<std::uint32_t>();
                if (xl::baseType(v) == xl::kTypeMulti || xl::baseType(v) == xl::kTypeStr) {
                    v.xltype = xl::kTypeSRef;  // those two carry pointers, made only above
                }
                break;
            default: break;
        }
        // Memory bits do not change the kind.
        const auto bits = in_.ConsumeIntegralInRange<int>(0, 7);
        if (bits == 1) {
            v.xltype |= xl::kBitXLFree;
        } else if (bits == 2) {
            v.xltype |= xl::kBitDLLFree;
        }
        return v;
    }

private:
    xl::Oper12 scalarNumber() {
        xl::Oper12 v{};
        v.xltype = xl::kTypeNum;
        v.val.num = in_.ConsumeFloatingPoint<double>();
        return v;
    }

    FuzzedDataProvider& in_;
    bool longTextMade_ = false;
    std::deque<std::vector<xl::Char>> texts_;
    std::deque<std::vector<xl::Oper12>> arrays_;
};

// A value as it reads back after being laid out: integers as numbers, texts cut at the
// host's limit without splitting a surrogate pair.
XlfOper laidOut(const XlfOper& value) {
    switch (value.kind()) {
        case XlfOper::Kind::Integer: return XlfOper::number(static_cast<double>(value.toInt()));
        case XlfOper::Kind::Text: {
            std::u16string units = platform::utf8ToUtf16(value.toString());
            auto keep = static_cast<std::size_t>(xl::kMaxTextLength);
            if (units.size() > keep) {
                if (units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) {
                    --keep;
                }
                units.resize(keep);
            }
            return XlfOper::text(platform::utf16ToUtf8(units));
        }
        case XlfOper::Kind::Array: {
            XlfOper array = XlfOper::array(value.rows(), value.columns());
            for (std::int32_t r = 0; r < value.rows(); ++r) {
                for (std::int32_t c = 0; c < value.columns(); ++c) {
                    array.set(r, c, laidOut(value.at(r, c)));
                }
            }
            return array;
        }
        default: return value;
    }
}

// Equal, numbers compared bit for bit (NaN payloads and the sign of zero must survive).
bool same(const XlfOper& a, const XlfOper& b) {
    if (a.kind() != b.kind()) {
        return false;
    }
    if (a.isNumber()) {
        return std::bit_cast<std::uint64_t>(a.toDouble()) == std::bit_cast<std::uint64_t>(b.toDouble());
    }
    if (a.isArray()) {
        if (a.rows() != b.rows() || a.columns() != b.columns()) {
            return false;
        }
        for (std::int32_t r = 0; r < a.rows(); ++r) {
            for (std::int32_t c = 0; c < a.columns(); ++c) {
                if (!same(a.at(r, c), b.at(r, c))) {
                    return false;
                }
            }
        }
        return true;
    }
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    calyndra::fuzz::quietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    HostTree tree(in);
    const xl::Oper12 root = tree.value(0);
    XlfOper value;
    try {
        value = platform::fromOper12(in.ConsumeBool() ? &root : nullptr);
    } catch (const std::runtime_error&) {
        return 0;  // the add-in's "#VALUE!" for a value no by-value argument holds
    } catch (const std::exception& e) {
        fuzz::finding(std::string("fromOper12 threw outside std::runtime_error: ") + e.what());
    }
    try {
        platform::Oper12Value laid(value);
        const XlfOper back = platform::fromOper12(laid.get());
        if (!same(back, laidOut(value))) {
            fuzz::finding("a value read from the host does not read back the same after being laid out");
        }
        // Laid out again over the old content, then moved: the tree must stay valid.
        laid.assign(back);
        platform::Oper12Value moved(std::move(laid));
        if (!same(platform::fromOper12(moved.get()), back)) {
            fuzz::finding("a value laid out over another, then moved, does not read back the same");
        }
        moved.clear();
        if (!platform::fromOper12(moved.get()).isMissing()) {
            fuzz::finding("a cleared value does not read as missing");
        }
    } catch (const std::exception& e) {
        fuzz::finding(std::string("a value read from the host fails to lay out and read back: ") + e.what());
    }
    return 0;
}
