/*
 * Converts raw worksheet arguments into plain numbers, logicals and Eigen containers, refusing
 * what does not fit. The scalar readers first normalise the argument with toSheetValue and then
 * choose by its kind, with Empty standing for an omitted argument. The range readers skip that
 * step and work from the argument's rows and columns, converting cell by cell. Nothing is kept
 * between calls, so the readers can be called in whatever order suits the caller.
 */
#include "addin/readers.hpp"

#include "addin/sheet_value.hpp"
#include "numerics/check.hpp"
#include "numerics/confidence_level.hpp"

#include <cmath>
#include <stdexcept>

namespace calyndra::addin {

using numerics::DataException;
using platform::XlfOper;

namespace {

// Both powers of two are exact as doubles. The largest 64-bit count, 2^64 - 1, is not, which is
// why the upper limit is 2^64 with a strict comparison.
constexpr double kTwoTo63 = 0x1p63;
constexpr double kTwoTo64 = 0x1p64;

// A negative whole number wraps modulo 2^64 through int64_t, whose conversion to
// uint64_t is defined. Outside [-2^63, 2^64) the conversion from double is undefined
// behaviour, and such a count is nonsense anyway; the comparisons also refuse NaN.
std::uint64_t countFromReal(double x) {
    // Truncating first means the range test sees the value that is converted: 2.9 counts as 2, and
    // -0.5 becomes negative zero, which is not below 0.0 and so gives 0.
    const double whole = std::trunc(x);
    if (!(whole >= -kTwoTo63 && whole < kTwoTo64)) {
        throw DataException("Expected a numerical value");
    }
    if (whole < 0.0) {
        return static_cast<std::uint64_t>(static_cast<std::int64_t>(whole));
    }
    return static_cast<std::uint64_t>(whole);
}

std::int32_t intFromReal(double x) {
    const double whole = std::trunc(x);
    // Tested after truncation, so 2147483647.9 is accepted as 2147483647 while 2147483648.0 is
    // refused. Writing the test as a negated range makes NaN fail it too.
    if (!(whole >= -2147483648.0 && whole <= 2147483647.0)) {
        throw DataException("Expected a numerical value");
    }
    return static_cast<std::int32_t>(whole);
}

// Eigen sizes from the host's 32-bit counts, which are never negative.
Eigen::Index size(std::int32_t count) { return static_cast<Eigen::Index>(count); }

}  // namespace

std::uint64_t readCount(const XlfOper& value) {
    const SheetValue v = toSheetValue(value);
    switch (v.kind()) {
        case SheetValue::Kind::Real: return countFromReal(std::get<double>(v.payload()));
        case SheetValue::Kind::Integer:
            return static_cast<std::uint64_t>(static_cast<std::int64_t>(std::get<std::int32_t>(v.payload())));
        case SheetValue::Kind::Empty: return 0;
        default: throw DataException("Expected a numerical value");
    }
}

std::int32_t readInt(const XlfOper& value) {
    const SheetValue v = toSheetValue(value);
    switch (v.kind()) {
        case SheetValue::Kind::Real: return intFromReal(std::get<double>(v.payload()));
        case SheetValue::Kind::Integer: return std::get<std::int32_t>(v.payload());
        case SheetValue::Kind::Empty: return 0;
        default: throw DataException("Expected a numerical value");
    }
}

// Numbers are not taken as logicals: 1 or 0 ends in the exception, as text does.
bool readBool(const XlfOper& value) {
    const SheetValue v = toSheetValue(value);
    switch (v.kind()) {
        case SheetValue::Kind::Logical: return std::get<bool>(v.payload());
        case SheetValue::Kind::Empty: return true;
        default: throw DataException("Expected a boolean value");
    }
}

double readConfidenceLevel(const XlfOper& value) {
    const SheetValue v = toSheetValue(value);
    if (v.kind() == SheetValue::Kind::Empty) {
        return numerics::kDefaultConfidenceLevel;
    }
    // An Integer is refused here as well; no whole number lies strictly between 0 and 1, so this
    // decides only which message appears.
    if (v.kind() != SheetValue::Kind::Real) {
        throw DataException("Confidence level must be a number");
    }
    const double x = std::get<double>(v.payload());
    numerics::requireConfidenceLevel(x);
    return x;
}

Eigen::VectorXd readRealVector(const XlfOper& value) {
    const std::int32_t rows = value.rows();
    const std::int32_t columns = value.columns();
    if (rows == 0 && columns == 0) {
        return Eigen::VectorXd();
    }
    // A single cell passes this test and the one for columns; either branch would give the same
    // vector of one element.
    if (rows == 1) {
        Eigen::VectorXd result(size(columns));
        for (std::int32_t j = 0; j < columns; ++j) {
            result[size(j)] = value.at(0, j).toDouble();
        }
        return result;
    }
    if (columns == 1) {
        Eigen::VectorXd result(size(rows));
        for (std::int32_t i = 0; i < rows; ++i) {
            result[size(i)] = value.at(i, 0).toDouble();
        }
        return result;
    }
    throw std::runtime_error("Expecting a vector range");
}

// There is no shape test: a 0 x 0 argument gives a 0 x 0 matrix without an exception, so a caller
// that needs data must check the size.
Eigen::MatrixXd readRealMatrix(const XlfOper& value) {
    Eigen::MatrixXd result(size(value.rows()), size(value.columns()));
    for (std::int32_t i = 0; i < value.rows(); ++i) {
        for (std::int32_t j = 0; j < value.columns(); ++j) {
            result(size(i), size(j)) = value.at(i, j).toDouble();
        }
    }
    return result;
}

}  // namespace calyndra::addin
