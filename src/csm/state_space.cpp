/*
 * Binds the state space's number-generic templates to doubles held in Eigen matrices, and turns
 * fitted parameters into a chain of probabilities. The wrappers size a result, then hand views of
 * the argument and the result to the template of the same name (propagateDense for propagate),
 * which fills the result in place. Sizes come from a StateSpace built from K and m, so an invalid
 * model is refused before a matrix is allocated. chainParameters works on the flat parameter
 * layout instead and normalises it group by group.
 */
#include "csm/state_space.hpp"

#include "csm/propagation_kernel.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace calyndra::csm {

namespace {

// The views copy nothing: they expose Eigen's column-major storage, so they hold only while the
// matrix lives and keeps its size.
std::span<const double> view(const Eigen::MatrixXd& A) { return {A.data(), static_cast<std::size_t>(A.size())}; }
std::span<const double> view(const Eigen::VectorXd& v) { return {v.data(), static_cast<std::size_t>(v.size())}; }
std::span<double> view(Eigen::MatrixXd& A) { return {A.data(), static_cast<std::size_t>(A.size())}; }
std::span<double> view(Eigen::VectorXd& v) { return {v.data(), static_cast<std::size_t>(v.size())}; }

}  // namespace

// Each size is derived from the ones before it, in the order the members are declared: K = 3, m =
// 1 gives D = 9, Km = 3, KD = 27, P = 36. The test on K_ keeps Km from dividing by zero before the
// body can refuse K = 0.
StateSpace::StateSpace(std::uint32_t K_, std::uint32_t m_)
    : K(K_),
      m(m_),
      D(extendedDimension(K_, m_)),
      Km(K_ == 0 ? 0 : D / K_),
      KD(K_ * D),
      P(KD + D) {
    if (K == 0) {
        throw std::invalid_argument("StateSpace: a Markov model needs at least one category");
    }
}

Eigen::MatrixXd extendedTransitionMatrix(std::span<const double> theta, std::uint32_t K, std::uint32_t m) {
    const StateSpace s(K, m);
    Eigen::MatrixXd T = Eigen::MatrixXd::Zero(static_cast<Eigen::Index>(s.D), static_cast<Eigen::Index>(s.D));
    extendedTransitionMatrix<double>(theta, K, m, view(T));
    return T;
}

Eigen::VectorXd transitionParameters(const Eigen::MatrixXd& T, std::uint32_t K, std::uint32_t m) {
    const StateSpace s(K, m);
    // Only the KD transition entries come back; the initial group is not part of T, so this vector
    // is too short for chainParameters.
    Eigen::VectorXd theta(s.KD);
    transitionParameters<double>(view(T), K, m, view(theta));
    return theta;
}

Eigen::MatrixXd compactTransitionMatrix(const Eigen::MatrixXd& T, std::uint32_t K, std::uint32_t m) {
    const StateSpace s(K, m);
    Eigen::MatrixXd C(s.K, s.D);
    compactTransitionMatrix<double>(view(T), K, m, view(C));
    return C;
}

Eigen::VectorXd propagate(const Eigen::MatrixXd& T, const Eigen::VectorXd& pi) {
    Eigen::VectorXd out(pi.size());
    propagateDense<double>(view(T), view(pi), view(out));
    return out;
}

std::vector<double> chainParameters(std::span<const double> theta, const StateSpace& s) {
    numerics::checkEquals(s.P, theta.size());
    std::vector<double> chain(theta.begin(), theta.end());
    // Eigen sums a column in an order set by where it starts against its packet alignment,
    // and a group summed on its own would round differently; so each group is summed where
    // it lies in a zero column laid out as column e of the D x D matrix.
    constexpr std::size_t lanes = EIGEN_DEFAULT_ALIGN_BYTES / sizeof(double);
    // A column can start at most lanes - 1 elements past an aligned address, so this length holds
    // D entries at every possible offset.
    Eigen::VectorXd column = Eigen::VectorXd::Zero(static_cast<Eigen::Index>(s.D + lanes - 1));
    for (std::uint32_t e = 0; e < s.D; ++e) {
        const std::span<double> group = s.group(std::span<double>(chain), e);
        // Column e starts at element e D of the dense matrix; only the remainder by lanes matters
        // for alignment. With D = 9 and 4 lanes, column 3 starts at 27 mod 4 = 3.
        const std::size_t start = static_cast<std::size_t>(e) * s.D % lanes;
        // The successors of e fill K adjacent rows from K (e mod Km): for K = 3, m = 1, e = 4
        // these are rows 3 to 5.
        const auto first = static_cast<Eigen::Index>(start + static_cast<std::size_t>(s.K) * (e % s.Km));
        std::copy(group.begin(), group.end(), column.begin() + first);
        const double sum = column.segment(static_cast<Eigen::Index>(start), s.D).sum();
        // Clears the group again, since the next column may start elsewhere and must find zeros
        // around its own entries.
        column.segment(first, s.K).setZero();
        for (double& x : group) {
            x /= sum;
        }
    }
    Eigen::VectorXd pi = Eigen::Map<const Eigen::VectorXd>(theta.data() + s.KD, static_cast<Eigen::Index>(s.D));
    pi /= pi.sum();
    std::copy(pi.begin(), pi.end(), chain.begin() + static_cast<std::ptrdiff_t>(s.KD));
    return chain;
}

Eigen::VectorXd marginal(const Eigen::VectorXd& pi, std::uint32_t K) {
    Eigen::VectorXd p(K);
    marginal<double>(view(pi), K, view(p));
    return p;
}

}  // namespace calyndra::csm
