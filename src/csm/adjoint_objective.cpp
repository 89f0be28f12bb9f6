#include "csm/adjoint_objective.hpp"

#include "csm/objective_terms.hpp"
#include "csm/propagation_kernel.hpp"
#include "numerics/call_monitor.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace calyndra::csm {

namespace {

using Dual = AutoDiffNumber<double>;

// The steps that differ by number type, one overload each, so that the sweep below is
// written once. Where the doubles and the numbers round the same quantity differently,
// each keeps its own sequence: the optimizer's path and the Hessian stay as they are.

// theta_i = x_i: a copy, or independent variable i of P.
void seed(double& theta, double x, std::size_t, std::size_t) { theta = x; }
void seed(Dual& theta, double x, std::size_t i, std::size_t P) { theta.setVariable(x, i, P); }

// pBar = shift - w o / p for an observed share o != 0: doubles divide the product w o,
// numbers scale the quotient o / p (ratio is their scratch).
void shiftedShareAdjoint(double& pBar, double&, double shift, double w, double o, double p) {
    pBar = shift - w * o / p;
}
void shiftedShareAdjoint(Dual& pBar, Dual& ratio, double shift, double w, double o, const Dual& p) {
    assignConstant(pBar, shift);
    assignConstant(ratio, o);
    divideBy(ratio, p);
    addScaled(pBar, -w, ratio);
}

// A year on numbers carries P derivatives per entry, long enough at high memory to be
// worth a poll for cancellation; a year in doubles is not.
template <class Number>
constexpr bool kPollsEachYear = !std::is_same_v<Number, double>;

}  // namespace

template <class Number>
AdjointObjective<Number>::AdjointObjective(const StateSpace& space, std::uint32_t N)
    : space_(space),
      N_(N),
      theta_(space.P),
      groupSums_(static_cast<std::size_t>(space.D) + 1),
      extended_(static_cast<std::size_t>(N) * space.D),
      marginals_(static_cast<std::size_t>(N) * space.K),
      thetaAdjoint_(space.P),
      adjoint_(space.D),
      previousAdjoint_(space.D) {}

template <class Number>
Number AdjointObjective<Number>::evaluate(std::span<const double> x, std::span<const double> observed,
                                          std::span<const double> weights, double lambda, std::span<Number> gradient) {
    const std::size_t D = space_.D, K = space_.K;
    // Sums are taken in locals and swapped into place: in doubles they stay in registers,
    // and numbers trade their derivative arrays instead of copying them.
    Number value{}, deviation{}, divergence{}, sum{};
    setZero(value);

    // f starts with the sum-to-one penalty of each group as it is normalised.
    for (std::size_t i = 0; i < space_.P; ++i) {
        seed(theta_[i], x[i], i, space_.P);
    }
    const std::span<Number> theta(theta_);
    for (std::uint32_t g = 0; g <= space_.D; ++g) {
        normaliseGroup(space_.group(theta, g), sum);
        addSumPenalty(sum, deviation, value);
        std::swap(groupSums_[g], sum);
    }

    // pi_0 is the initial group; the kernel runs it over the years.
    if (N_ > 0) {
        const std::span<Number> pi(extended_), p(marginals_);
        std::copy_n(theta_.begin() + static_cast<std::ptrdiff_t>(space_.KD), D, extended_.begin());
        marginal<Number>(pi.first(D), space_.K, p.first(K));
        propagateYearsSparse<Number>(theta.first(space_.KD), space_.K, space_.Km, N_, pi, p, kPollsEachYear<Number>);
    }

    addDivergence<Number>(K, N_, observed, weights, marginals_, divergence, value);
    addJumpPenalty<Number>(space_, lambda, theta_, value);

    if (!gradient.empty()) {
        backPropagate(observed, weights, lambda, gradient);
    }
    return value;
}

template <class Number>
void AdjointObjective<Number>::backPropagate(std::span<const double> observed, std::span<const double> weights,
                                             double lambda, std::span<Number> gradient) {
    const std::size_t D = space_.D, K = space_.K, Km = space_.Km;
    Number pBar{}, ratio{}, dot{}, slope{};
    Number gathered{};  // swapped into place, as the group sums in evaluate
    for (Number& a : thetaAdjoint_) {
        setZero(a);
    }
    // The jump penalty's adjoint 2 lambda theta_i, added to +0: a theta_i of -0 gives +0,
    // which cannot show, since a zero adjoint reaches the gradient only through a sum with
    // 2 (s - 1), never -0.
    if (lambda > 0.0) {
        space_.forEachJump([&](std::size_t i) { addScaled(thetaAdjoint_[i], 2.0 * lambda, theta_[i]); });
    }

    // When every group is divided by its sum, sum_e pi_t(e) is 1 whatever x (on a
    // neighbourhood of x, so for the derivatives of numbers too), and adding the same
    // constant to every category's adjoint of a year leaves the gradient as it is. Adding
    // w_t makes the adjoints -w_t (o_tk / p_tk - 1), near zero at a good fit, where the
    // plain -w_t o_tk / p_tk (of the size of the survey counts) would cancel in the
    // normalisation's difference and leave its rounding in the gradient.
    const bool sumIsInvariant =
        std::all_of(groupSums_.begin(), groupSums_.end(), [](const Number& sum) { return valueOf(sum) > 0.0; });

    // Adds the data term's adjoint of marginal(pi_t) into the adjoint of pi_t.
    auto addMarginalAdjoint = [&](std::size_t t) {
        const double shift = sumIsInvariant ? weights[t] : 0.0;
        for (std::size_t k = 0; k < K; ++k) {
            const double o = observed[t * K + k];
            if (o == 0.0) {
                assignConstant(pBar, shift);
            } else {
                shiftedShareAdjoint(pBar, ratio, shift, weights[t], o, marginals_[t * K + k]);
            }
            for (std::size_t e = k; e < D; e += K) {
                addTo(adjoint_[e], pBar);
            }
        }
    };

    for (Number& a : adjoint_) {
        setZero(a);
    }
    for (std::size_t t = N_; t-- > 1;) {
        if constexpr (kPollsEachYear<Number>) {
            numerics::checkpoint();
        }
        addMarginalAdjoint(t);
        const Number* previous = extended_.data() + (t - 1) * D;
        for (std::size_t q = 0; q < D; ++q) {
            const std::size_t row = K * (q % Km), entry = K * q;
            setZero(gathered);
            for (std::size_t j = 0; j < K; ++j) {
                const Number& a = adjoint_[row + j];
                addProduct(gathered, theta_[entry + j], a);
                addProduct(thetaAdjoint_[entry + j], a, previous[q]);
            }
            std::swap(previousAdjoint_[q], gathered);
        }
        std::swap(adjoint_, previousAdjoint_);
    }
    if (N_ > 0) {
        addMarginalAdjoint(0);
    }
    for (std::size_t e = 0; e < D; ++e) {
        addTo(thetaAdjoint_[space_.KD + e], adjoint_[e]);
    }

    // Through the normalisation of each group and its sum-to-one penalty.
    for (std::uint32_t g = 0; g <= space_.D; ++g) {
        const Number& sum = groupSums_[g];
        const std::span<const Number> thetaG = space_.group(std::span<const Number>(theta_), g);
        const std::span<const Number> adjointG = space_.group(std::span<const Number>(thetaAdjoint_), g);
        const std::span<Number> gradientG = space_.group(gradient, g);
        sumPenaltySlope(sum, slope);
        const bool divided = valueOf(sum) > 0.0;
        setZero(dot);
        for (std::size_t i = 0; i < thetaG.size() && divided; ++i) {
            addProduct(dot, adjointG[i], thetaG[i]);
        }
        for (std::size_t i = 0; i < thetaG.size(); ++i) {
            gradientG[i] = adjointG[i];
            if (divided) {
                subtractFrom(gradientG[i], dot);
                divideBy(gradientG[i], sum);
            }
            addTo(gradientG[i], slope);
        }
    }
}

template class AdjointObjective<double>;
template class AdjointObjective<Dual>;

Dual adjointSecondOrder(const StateSpace& space, std::uint32_t N, std::span<const double> x,
                        std::span<const double> observed, std::span<const double> weights, double lambda,
                        std::span<Dual> hessianRows) {
    AdjointObjective<Dual> sweep(space, N);
    return sweep.evaluate(x, observed, weights, lambda, hessianRows);
}

}  // namespace calyndra::csm
