#include "report/result_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>

namespace calyndra::cli {

namespace {

using platform::XlfOper;

// Row and column positions of a returned array; row 0 is the size cell.
class ArrayReader {
public:
    ArrayReader(const XlfOper& result, const char* function) : result_(result), function_(function) {
        if (!result.isArray() || result.rows() < 3) {
            fail("it is not a result table");
        }
    }

    std::int64_t rows() const { return result_.rows(); }

    void expectLabel(std::int64_t row, std::int64_t column, const std::string& label) const {
        const XlfOper& cell = at(row, column);
        if (!cell.isText() || cell.toString() != label) {
            fail("no \"" + label + "\" at row " + std::to_string(row) + ", column " + std::to_string(column));
        }
    }

    // The column of `label` in `row`, searching from column `from`.
    std::int64_t findLabel(std::int64_t row, std::int64_t from, const std::string& label) const {
        for (std::int64_t j = from; j < result_.columns(); ++j) {
            const XlfOper& cell = at(row, j);
            if (cell.isText() && cell.toString() == label) {
                return j;
            }
        }
        fail("no \"" + label + "\" in row " + std::to_string(row));
    }

    double number(std::int64_t row, std::int64_t column) const {
        const XlfOper& cell = at(row, column);
        if (!cell.isNumber() && !cell.isInteger()) {
            fail("no number at row " + std::to_string(row) + ", column " + std::to_string(column));
        }
        return cell.toDouble();
    }

    Eigen::MatrixXd block(std::int64_t row, std::int64_t column, std::int64_t rows, std::int64_t columns) const {
        Eigen::MatrixXd values(rows, columns);
        for (std::int64_t i = 0; i < rows; ++i) {
            for (std::int64_t j = 0; j < columns; ++j) {
                values(i, j) = number(row + i, column + j);
            }
        }
        return values;
    }

    // The second line of blocks, from the table row `labelRow` (array row) to the end.
    Extrapolation extrapolation(std::int64_t labelRow, std::int64_t K) const {
        expectLabel(labelRow, 0, "Extrapolation Times");
        Extrapolation e;
        const std::int64_t J = rows() - labelRow - 1;
        if (J == 0) {
            e.predicted.resize(0, K);
            e.lower.resize(0, K);
            e.upper.resize(0, K);
            return e;
        }
        expectLabel(labelRow, 1, "Extrapolated Probabilities");
        expectLabel(labelRow, K + 1, "Lower Bounds");
        expectLabel(labelRow, 2 * K + 1, "Upper Bounds");
        e.times = block(labelRow + 1, 0, J, 1);
        e.predicted = block(labelRow + 1, 1, J, K);
        e.lower = block(labelRow + 1, K + 1, J, K);
        e.upper = block(labelRow + 1, 2 * K + 1, J, K);
        return e;
    }

    [[noreturn]] void fail(const std::string& what) const {
        throw std::logic_error(std::string("unexpected layout of the ") + function_ + " result: " + what);
    }

private:
    const XlfOper& at(std::int64_t row, std::int64_t column) const {
        if (row < 0 || column < 0 || row >= result_.rows() || column >= result_.columns()) {
            fail("cell (" + std::to_string(row) + ", " + std::to_string(column) + ") is outside the array");
        }
        return result_.at(static_cast<std::int32_t>(row), static_cast<std::int32_t>(column));
    }

    const XlfOper& result_;
    const char* function_;
};

}  // namespace

CsmResult readCsmResult(const XlfOper& result, std::size_t categories) {
    const ArrayReader reader(result, "vantorelCSM");
    const auto K = static_cast<std::int64_t>(categories);
    reader.expectLabel(1, 0, "Fit Error");
    reader.expectLabel(1, 1, "Initial State");
    const std::int64_t D = reader.findLabel(1, 2, "Transition Matrix") - 1;

    CsmResult csm;
    csm.fitError = reader.number(2, 0);
    csm.initialState = reader.block(2, 1, 1, D).transpose();
    csm.transition = reader.block(2, D + 1, K, D);
    // The first line is as tall as its tallest block: two rows, or the label and K rows.
    csm.extrapolation = reader.extrapolation(1 + std::max<std::int64_t>(2, 1 + K), K);
    return csm;
}

MlrResult readMlrResult(const XlfOper& result, std::size_t categories) {
    const ArrayReader reader(result, "vantorelMLR");
    const auto K = static_cast<std::int64_t>(categories);
    const std::int64_t M = K - 1;
    // A block is at least as wide as its label.
    const std::int64_t width = std::max<std::int64_t>(1, M);
    reader.expectLabel(1, 0, "Fit Error");
    reader.expectLabel(1, 1, "A");
    reader.expectLabel(1, 1 + width, "B");
    reader.expectLabel(1, 1 + 2 * width, "A,B Covariance Matrix");

    MlrResult mlr;
    mlr.fitError = reader.number(2, 0);
    mlr.A = reader.block(2, 1, 1, M).transpose();
    mlr.B = reader.block(2, 1 + width, 1, M).transpose();
    mlr.covariance = reader.block(2, 1 + 2 * width, 2 * M, 2 * M);
    mlr.extrapolation = reader.extrapolation(1 + std::max<std::int64_t>(2, 1 + 2 * M), K);
    return mlr;
}

}  // namespace calyndra::cli
