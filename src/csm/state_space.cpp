/*
 * Gives the number-generic templates an Eigen form for doubles: each overload sizes its result,
 * and the template fills it through flat column-major spans. The overloads that take a memory
 * build a StateSpace first, so K = 0 or a size beyond the caps is rejected before anything is
 * allocated.
 */
#include "csm/state_space.hpp"

#include "csm/propagation_kernel.hpp"

#include <stdexcept>

namespace calyndra::csm {

namespace {

// The spans own nothing: they hold only while the matrix lives and keeps its size.
std::span<const double> view(const Eigen::MatrixXd& A) { return {A.data(), static_cast<std::size_t>(A.size())}; }
std::span<const double> view(const Eigen::VectorXd& v) { return {v.data(), static_cast<std::size_t>(v.size())}; }
std::span<double> view(Eigen::MatrixXd& A) { return {A.data(), static_cast<std::size_t>(A.size())}; }
std::span<double> view(Eigen::VectorXd& v) { return {v.data(), static_cast<std::size_t>(v.size())}; }

}  // namespace

// Initialisers run in the order the members are declared, so D is ready before Km, KD and P use
// it: K = 2, m = 1 gives D = 4, Km = 2, KD = 8, P = 12. The K_ == 0 test prevents a division by
// zero, since the body's check runs only afterwards.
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
    // A fresh vector keeps the output apart from pi, as propagateDense requires.
    Eigen::VectorXd out(pi.size());
    propagateDense<double>(view(T), view(pi), view(out));
    return out;
}

Eigen::VectorXd marginal(const Eigen::VectorXd& pi, std::uint32_t K) {
    Eigen::VectorXd p(K);
    marginal<double>(view(pi), K, view(p));
    return p;
}

}  // namespace calyndra::csm
