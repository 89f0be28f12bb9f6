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
//
// Square matrices (every caller's: Hessians and information matrices) go through
// jacobiSvdSquare, Eigen's iteration written out step for step with the same Eigen
// operations, so that its results are bit for bit Eigen's, with one difference: it polls
// for a cancelled call once per row of each sweep. At thousands of parameters one
// decomposition runs for minutes, which a user must be able to stop.
#include "numerics/pseudo_inverse.hpp"

#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

namespace calyndra::numerics {

bool jacobiSvdSquare(const Eigen::MatrixXd& A, Eigen::MatrixXd& U, Eigen::VectorXd& sigma, Eigen::MatrixXd& V) {
    const Eigen::Index n = A.rows();
    if (A.cols() != n) {
        throw std::invalid_argument("jacobiSvdSquare: the matrix is not square");
    }
    // Eigen stops at twice the machine epsilon, and takes denormals for zero so that the
    // sweeps end.
    const double precision = 2.0 * std::numeric_limits<double>::epsilon();
    const double considerAsZero = (std::numeric_limits<double>::min)();
    double scale = A.cwiseAbs().template maxCoeff<Eigen::PropagateNaN>();
    if (!std::isfinite(scale)) {
        return false;
    }
    if (scale == 0.0) {
        scale = 1.0;
    }
    Eigen::MatrixXd work = A / scale;
    U.setIdentity(n, n);
    V.setIdentity(n, n);

    double maxDiagEntry = work.cwiseAbs().diagonal().maxCoeff();
    bool finished = false;
    while (!finished) {
        finished = true;
        for (Eigen::Index p = 1; p < n; ++p) {
            checkpoint();
            for (Eigen::Index q = 0; q < p; ++q) {
                const double threshold = std::max(considerAsZero, precision * maxDiagEntry);
                // False for NaN, so that NaN cannot keep the sweeps going.
                if (std::abs(work.coeff(p, q)) > threshold || std::abs(work.coeff(q, p)) > threshold) {
                    finished = false;
                    Eigen::JacobiRotation<double> left;
                    Eigen::JacobiRotation<double> right;
                    Eigen::internal::real_2x2_jacobi_svd(work, p, q, &left, &right);
                    work.applyOnTheLeft(p, q, left);
                    U.applyOnTheRight(p, q, left.transpose());
                    work.applyOnTheRight(p, q, right);
                    V.applyOnTheRight(p, q, right);
                    maxDiagEntry =
                        std::max(maxDiagEntry, std::max(std::abs(work.coeff(p, p)), std::abs(work.coeff(q, q))));
                }
            }
        }
    }

    sigma.resize(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const double a = work.coeff(i, i);
        sigma.coeffRef(i) = std::abs(a);
        if (a < 0.0) {
            U.col(i) = -U.col(i);
        }
    }
    sigma *= scale;

    // Descending, by the same selection and swaps as Eigen.
    for (Eigen::Index i = 0; i < n; ++i) {
        Eigen::Index pos = 0;
        const double maxRemaining = sigma.tail(n - i).maxCoeff(&pos);
        if (maxRemaining == 0.0) {
            break;
        }
        if (pos != 0) {
            pos += i;
            std::swap(sigma.coeffRef(i), sigma.coeffRef(pos));
            U.col(pos).swap(U.col(i));
            V.col(pos).swap(V.col(i));
        }
    }
    return true;
}

void pseudoInverse(const Eigen::MatrixXd& A, double tol, Eigen::MatrixXd& out) {
    if (!(tol >= 0.0)) {
        throwFormatted<std::invalid_argument>("pseudoInverse: tolerance %g is not a non-negative number", tol);
    }
    const Eigen::Index r = A.rows();
    const Eigen::Index c = A.cols();
    if (A.size() == 0) {
        out.resize(c, r);
        return;
    }

    // The decomposition holds its own copies, so A is not read after this line and out may alias it.
    Eigen::MatrixXd U;
    Eigen::MatrixXd V;
    Eigen::VectorXd sigma;
    if (r == c) {
        if (!jacobiSvdSquare(A, U, sigma, V)) {
            out.setConstant(c, r, std::numeric_limits<double>::quiet_NaN());
            return;
        }
    } else {
        const Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeFullU | Eigen::ComputeFullV);
        if (svd.info() != Eigen::Success) {
            out.setConstant(c, r, std::numeric_limits<double>::quiet_NaN());
            return;
        }
        U = svd.matrixU();
        V = svd.matrixV();
        sigma = svd.singularValues();
    }

    const Eigen::Index k = sigma.size();
    const Eigen::VectorXd sigmaPlus = (sigma.array() > tol).select(sigma.array().inverse(), 0.0);
    out.noalias() = V.leftCols(k) * sigmaPlus.asDiagonal() * U.leftCols(k).transpose();
}

}  // namespace calyndra::numerics
