// A = U S V^T (U r x r, V c x c, both in full), A+ = V S+ U^T, where S+ is c x r with
// 1/sigma_i on its diagonal for sigma_i > tol and 0 otherwise. Only the first min(r, c)
// columns of U and V meet a non-zero of S+, so the product is formed from those.
//
// The decomposition is Eigen's JacobiSVD: two-sided Jacobi rotations, after a column-pivoting
// Householder QR when A is not square, on A scaled by its largest absolute entry. It is
// slower than a bidiagonalising SVD but accurate in the small singular values, which decide
// what the absolute 1e-12 threshold of the callers cuts off. Weak spot: Eigen refuses a
// matrix with a non-finite entry (info() == InvalidInput) and leaves its singular values
// unset, so that case is answered here with NaN instead of reading them.
#include "numerics/pseudo_inverse.hpp"

#include <boost/format.hpp>

#include <limits>
#include <stdexcept>

namespace calyndra::numerics {

void pseudoInverse(const Eigen::MatrixXd& A, double tol, Eigen::MatrixXd& out) {
    if (!(tol >= 0.0)) {
        throw std::invalid_argument(
            (boost::format("pseudoInverse: tolerance %g is not a non-negative number") % tol).str());
    }
    const Eigen::Index r = A.rows();
    const Eigen::Index c = A.cols();
    if (A.size() == 0) {
        out.resize(c, r);
        return;
    }

    // The decomposition holds its own copies, so A is not read after this line and out may alias it.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
    if (svd.info() != Eigen::Success) {
        out.setConstant(c, r, std::numeric_limits<double>::quiet_NaN());
        return;
    }

    const Eigen::Index k = svd.singularValues().size();
    const Eigen::VectorXd sigmaPlus =
        (svd.singularValues().array() > tol).select(svd.singularValues().array().inverse(), 0.0);
    out.noalias() = svd.matrixV().leftCols(k) * sigmaPlus.asDiagonal() * svd.matrixU().leftCols(k).transpose();
}

}  // namespace calyndra::numerics
