/*
 * Compares an expected result with the one the add-in returned and measures how far their numbers
 * lie apart. compare walks both arrays cell by cell, blockOf finds the label a number belongs to,
 * and cellMatches judges the pair and adds its difference to that block's totals. Labels are
 * always looked up in the expected array, so a wrong label in the actual one cannot move a number
 * to another block. Differences from several comparisons can be merged with add.
 */
#include "result_comparison.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace calyndra::xll_host {

namespace {

using xll_cases::Value;

// Limits only the descriptions kept; the mismatch count goes on beyond it.
constexpr std::size_t kMismatchesShown = 5;
constexpr std::size_t kTextShown = 120;

bool isNumeric(const Value& v) { return v.kind == Value::Kind::Number || v.kind == Value::Kind::Integer; }

double numeric(const Value& v) { return v.kind == Value::Kind::Integer ? static_cast<double>(v.integer) : v.number; }

bool isText(const Value& v, bool nonEmpty) { return v.kind == Value::Kind::Text && (!nonEmpty || !v.text.empty()); }

// The label of the block a number of a result array belongs to: the first text above it in
// its column, or, when that is an empty text of the label row, the nearest label to its
// left on that row (a block's label sits over its first column only).
std::string blockOf(const Value& array, std::int32_t row, std::int32_t column) {
    if (array.kind != Value::Kind::Array) {
        return "(single value)";
    }
    // Walks up from the cell and passes over numbers. The first other cell decides: a text with
    // content is the label, anything else sends the search left along that row, and if that finds
    // nothing the number is unlabelled. With "A" and "" above two columns of numbers, both columns
    // belong to "A".
    for (std::int32_t i = row - 1; i >= 0; --i) {
        const Value& above = array.at(i, column);
        if (isNumeric(above)) {
            continue;
        }
        if (isText(above, true)) {
            return above.text;
        }
        for (std::int32_t j = column - 1; j >= 0; --j) {
            if (isText(array.at(i, j), true)) {
                return array.at(i, j).text;
            }
        }
        break;
    }
    return "(unlabelled)";
}

// Compares one cell; numbers go into the block's differences.
bool cellMatches(const Value& expected, const Value& actual, Differences& differences, bool kktResidual = false) {
    // Residuals are not compared with each other: each must lie within the bound on its own, and
    // they stay out of the differences. A NaN fails, because its comparison with the bound is
    // false.
    if (kktResidual && expected.kind == Value::Kind::Number && actual.kind == Value::Kind::Number) {
        return std::fabs(expected.number) <= kKktResidualBound && std::fabs(actual.number) <= kKktResidualBound;
    }
    // Integer and Number count as one family here, so an expected integer 3 matches an actual
    // number 3.0.
    if (isNumeric(expected) && isNumeric(actual)) {
        const double e = numeric(expected);
        const double a = numeric(actual);
        if (expected.kind == Value::Kind::Integer) {
            return e == a;  // integers (extrapolation times) cross exactly
        }
        // Handled apart because a difference with a NaN or an infinity is useless in the maxima.
        // Two NaNs match, and infinities match only with the same sign.
        if (std::isnan(e) || std::isnan(a) || std::isinf(e) || std::isinf(a)) {
            return (std::isnan(e) && std::isnan(a)) || e == a;
        }
        const double absolute = std::fabs(a - e);
        ++differences.numbers;
        differences.largestAbsolute = std::max(differences.largestAbsolute, absolute);
        // The relative difference is kept only where the relative part of the tolerance is at
        // least as large as the absolute part. Near zero it would be huge without meaning
        // anything: expected 200 and actual 201 give 0.005, but the same gap of 1 around an
        // expected 0.001 gives 1000.
        if (kNumberRelTol * std::fabs(e) >= kNumberAbsTol) {
            differences.largestRelative = std::max(differences.largestRelative, absolute / std::fabs(e));
        }
        // The two parts are added, so an expected 0 still has kNumberAbsTol to spare.
        const double tolerance = kNumberAbsTol + kNumberRelTol * std::fabs(e);
        // A share of up to 1 is within tolerance, which makes numbers of very different size
        // comparable. Failing numbers are included too, so the largest share can exceed 1.
        differences.largestShareOfTolerance = std::max(differences.largestShareOfTolerance, absolute / tolerance);
        return absolute <= tolerance;
    }
    // From here on at least one side is not a number, so the kinds must agree exactly: an empty
    // text does not match nil, nor missing match nil.
    if (expected.kind != actual.kind) {
        return false;
    }
    switch (expected.kind) {
        case Value::Kind::Text:
        case Value::Kind::Error: return expected.text == actual.text;
        case Value::Kind::Logical: return expected.logical == actual.logical;
        case Value::Kind::Missing:
        case Value::Kind::Nil: return true;
        default: return false;
    }
}

}  // namespace

// Counts add up and the rest are maxima, so the order of merging does not matter.
void Differences::add(const Differences& other) {
    numbers += other.numbers;
    largestAbsolute = std::max(largestAbsolute, other.largestAbsolute);
    largestRelative = std::max(largestRelative, other.largestRelative);
    largestShareOfTolerance = std::max(largestShareOfTolerance, other.largestShareOfTolerance);
}

// Gives a short form for messages. An array shows only its shape, and a long text is cut after
// kTextShown bytes.
std::string describe(const Value& value) {
    switch (value.kind) {
        case Value::Kind::Number: {
            char text[40];
            // 17 significant digits tell any two different doubles apart, so a mismatch never
            // prints the same number twice.
            std::snprintf(text, sizeof text, "%.17g", value.number);
            return text;
        }
        case Value::Kind::Integer: return std::to_string(value.integer) + " (integer)";
        case Value::Kind::Text:
            return "\"" + (value.text.size() > kTextShown ? value.text.substr(0, kTextShown) + "..." : value.text) +
                   "\"";
        case Value::Kind::Logical: return value.logical ? "TRUE" : "FALSE";
        case Value::Kind::Error: return value.text;
        case Value::Kind::Missing: return "<missing>";
        case Value::Kind::Nil: return "<nil>";
        case Value::Kind::Array: return std::to_string(value.rows) + " x " + std::to_string(value.columns) + " array";
    }
    return "<?>";
}

Comparison compare(const Value& expected, const Value& actual) {
    Comparison result;
    const auto mismatch = [&result](std::string what) {
        ++result.mismatches;
        if (result.firstMismatches.size() < kMismatchesShown) {
            result.firstMismatches.push_back(std::move(what));
        }
    };
    // Also covers an array against a single value: their kinds differ, so cellMatches returns
    // false and one mismatch is noted.
    if (expected.kind != Value::Kind::Array || actual.kind != Value::Kind::Array) {
        if (!cellMatches(expected, actual, result.byBlock["(single value)"])) {
            mismatch("expected " + describe(expected) + ", got " + describe(actual));
        }
        return result;
    }
    // Stops at the shape, because cells at the same position would no longer correspond.
    if (expected.rows != actual.rows || expected.columns != actual.columns) {
        mismatch("expected a " + describe(expected) + ", got a " + describe(actual));
        return result;
    }
    for (std::int32_t i = 0; i < expected.rows; ++i) {
        for (std::int32_t j = 0; j < expected.columns; ++j) {
            const Value& e = expected.at(i, j);
            const Value& a = actual.at(i, j);
            // blockOf never returns an empty text, so an empty block means that the expected cell
            // is not a number.
            const std::string block = isNumeric(e) ? blockOf(expected, i, j) : std::string();
            Differences scratch;
            // Cells without a block get a throwaway total, which keeps an empty name out of
            // byBlock.
            if (!cellMatches(e, a, block.empty() ? scratch : result.byBlock[block], block == "KKT Residual")) {
                mismatch("cell (" + std::to_string(i) + ", " + std::to_string(j) + ")" +
                         (block.empty() ? "" : " in " + block) + ": expected " + describe(e) + ", got " + describe(a));
            }
        }
    }
    return result;
}

}  // namespace calyndra::xll_host
