// The readers of worksheet arguments: each turns one XlfOper into the plain value a
// model uses (count, integer, logical, confidence level, real vector, real matrix),
// with the argument's default when it is omitted and a DataException otherwise.
// The scalar readers go through toSheetValue, so an error value or an empty cell gives
// its "Cannot convert to scalar value"; the range readers convert each element with
// XlfOper::toDouble and let its errors pass unchanged.
#pragma once

#include "platform/xlf_oper.hpp"

#include <Eigen/Dense>

#include <cstdint>

namespace calyndra::addin {

// A Real truncated toward zero, an Integer sign-extended; a negative value wraps modulo
// 2^64 (-1 gives 2^64 - 1). Omitted: 0. Anything else, and a Real that is not finite or
// lies outside [-2^63, 2^64), throws DataException "Expected a numerical value".
std::uint64_t readCount(const platform::XlfOper& value);

// A Real truncated toward zero, an Integer as is. Omitted: 0. Anything else, and a Real
// that is not finite or whose whole part does not fit 32 bits, throws DataException
// "Expected a numerical value".
std::int32_t readInt(const platform::XlfOper& value);

// A Logical. Omitted: true. Anything else throws DataException "Expected a boolean value".
bool readBool(const platform::XlfOper& value);

// A Real in the open interval (0, 1). Omitted: numerics::kDefaultConfidenceLevel (0.95).
// Throws DataException "Confidence level must be lower than 1" for x >= 1, "Confidence
// level must be higher than 0" for x <= 0, and "Confidence level must be a number" for
// NaN and every other kind.
double readConfidenceLevel(const platform::XlfOper& value);

// A one-row range left to right, a one-column range top to bottom (a single value is a
// range of one); a value of 0 x 0 (omitted, an empty cell, an error value) is the empty
// vector. Any other shape throws std::runtime_error "Expecting a vector range".
Eigen::VectorXd readRealVector(const platform::XlfOper& value);

// A matrix of the argument's shape, element (i, j) from element (i, j).
Eigen::MatrixXd readRealMatrix(const platform::XlfOper& value);

}  // namespace calyndra::addin
