// Moore-Penrose pseudo-inverse by a full singular value decomposition: turns a possibly
// singular Hessian or information matrix into a covariance matrix.
#pragma once

#include <Eigen/Dense>

namespace calyndra::numerics {

// out = A+ (c x r for an r x c matrix A), with singular values sigma <= tol treated as zero.
// The threshold is absolute, not relative to the largest singular value; callers pass 1e-12.
// out may be A itself. A zero matrix gives the zero matrix of the transposed shape, an empty
// matrix an empty one, and a matrix with a non-finite entry a c x r matrix of NaN.
// A negative or NaN tol throws std::invalid_argument.
// Polls for a cancelled call (checkpoint) while it decomposes a square matrix.
void pseudoInverse(const Eigen::MatrixXd& A, double tol, Eigen::MatrixXd& out);

// Eigen's JacobiSVD of a square A with full U and V, bit for bit, polling for a cancelled
// call once per row of each sweep: A = U diag(sigma) V^T, sigma descending. False, with the
// outputs unspecified, when A has a non-finite entry (Eigen's InvalidInput).
bool jacobiSvdSquare(const Eigen::MatrixXd& A, Eigen::MatrixXd& U, Eigen::VectorXd& sigma, Eigen::MatrixXd& V);

}  // namespace calyndra::numerics
