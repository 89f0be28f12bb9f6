// Builds worksheet arguments as a spreadsheet passes them (ranges as arrays of numbers)
// and reads cells of a returned array, for end-to-end tests of the worksheet functions.
#pragma once

#include "platform/xlf_oper.hpp"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace calyndra::test_support {

// A one-column range holding the values top to bottom.
inline platform::XlfOper columnRange(const Eigen::Ref<const Eigen::VectorXd>& values) {
    auto range = platform::XlfOper::array(static_cast<std::int32_t>(values.size()), 1);
    for (Eigen::Index i = 0; i < values.size(); ++i) {
        range.set(static_cast<std::int32_t>(i), 0, platform::XlfOper::number(values[i]));
    }
    return range;
}

// A range of the matrix's shape.
inline platform::XlfOper matrixRange(const Eigen::Ref<const Eigen::MatrixXd>& values) {
    auto range =
        platform::XlfOper::array(static_cast<std::int32_t>(values.rows()), static_cast<std::int32_t>(values.cols()));
    for (Eigen::Index i = 0; i < values.rows(); ++i) {
        for (Eigen::Index j = 0; j < values.cols(); ++j) {
            range.set(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j),
                      platform::XlfOper::number(values(i, j)));
        }
    }
    return range;
}

// A range of numbers written out row by row: {{2000}, {2001}} is a column, {{0.1, 0.9}} a
// row.
inline platform::XlfOper numberRange(const std::vector<std::vector<double>>& rows) {
    const std::size_t columns = rows.empty() ? 0 : rows.front().size();
    auto range = platform::XlfOper::array(static_cast<std::int32_t>(rows.size()), static_cast<std::int32_t>(columns));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < columns; ++j) {
            range.set(static_cast<std::int32_t>(i), static_cast<std::int32_t>(j),
                      platform::XlfOper::number(rows[i].at(j)));
        }
    }
    return range;
}

// The number in cell (row, column) of a returned array; fails the test if it is not one.
inline double numberAt(const platform::XlfOper& result, std::int32_t row, std::int32_t column) {
    const platform::XlfOper& cell = result.at(row, column);
    EXPECT_TRUE(cell.isNumber()) << "cell (" << row << ", " << column << ") is " << cell;
    return cell.isNumber() ? cell.toDouble() : 0.0;
}

// The text in cell (row, column), or a description of what stands there instead.
inline std::string textAt(const platform::XlfOper& result, std::int32_t row, std::int32_t column) {
    const platform::XlfOper& cell = result.at(row, column);
    return cell.isText() ? cell.toString() : "<not a text>";
}

// The labels of the extrapolation blocks in `row`: the times' in column 0, then those of
// the shares and their bounds, `apart` columns from one to the next (K with periods, 1
// side by side without).
inline void expectExtrapolationLabels(const platform::XlfOper& result, std::int32_t row, std::int32_t apart) {
    EXPECT_EQ(textAt(result, row, 0), "Extrapolation Times");
    EXPECT_EQ(textAt(result, row, 1), "Extrapolated Probabilities");
    EXPECT_EQ(textAt(result, row, 1 + apart), "Lower Bounds");
    EXPECT_EQ(textAt(result, row, 1 + 2 * apart), "Upper Bounds");
}

// The block of numbers with its top-left cell at (row, column).
inline Eigen::MatrixXd numbersAt(const platform::XlfOper& result, std::int32_t row, std::int32_t column,
                                 Eigen::Index rows, Eigen::Index columns) {
    Eigen::MatrixXd block(rows, columns);
    for (Eigen::Index i = 0; i < rows; ++i) {
        for (Eigen::Index j = 0; j < columns; ++j) {
            block(i, j) = numberAt(result, row + static_cast<std::int32_t>(i), column + static_cast<std::int32_t>(j));
        }
    }
    return block;
}

}  // namespace calyndra::test_support
