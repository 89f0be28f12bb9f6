/*
 * Scans a result block and throws at its first NaN or infinity, naming the block.
 */
#include "numerics/finite_check.hpp"

#include "numerics/check.hpp"

#include <cmath>

namespace calyndra::numerics {

// Vectors pass as a single column, and an empty block passes because the loops never run.
void requireFinite(const std::string& label, const Eigen::Ref<const Eigen::MatrixXd>& values) {
    for (Eigen::Index j = 0; j < values.cols(); ++j) {
        for (Eigen::Index i = 0; i < values.rows(); ++i) {
            if (!std::isfinite(values(i, j))) {
                throwFormatted<DataException>(
                    "%s: %g is not a finite number; the inputs lie beyond what the fit's arithmetic can represent",
                    label, values(i, j));
            }
        }
    }
}

}  // namespace calyndra::numerics
