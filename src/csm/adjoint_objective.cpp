#include "csm/adjoint_objective.hpp"

#include "csm/propagation_kernel.hpp"
#include "numerics/call_monitor.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace calyndra::csm {

AdjointObjective::AdjointObjective(const StateSpace& space, std::uint32_t N)
    : space_(space),
      N_(N),
      theta_(space.P),
      groupSums_(static_cast<std::size_t>(space.D) + 1),
      extended_(static_cast<std::size_t>(N) * space.D),
      marginals_(static_cast<std::size_t>(N) * space.K),
      thetaAdjoint_(space.P),
      adjoint_(space.D),
      previousAdjoint_(space.D) {}

double AdjointObjective::normalise(std::span<const double> x) {
    double penalty = 0.0;
    auto normaliseGroup = [&](std::size_t group, std::size_t begin, std::size_t size) {
        double sum = 0.0;
        for (std::size_t i = begin; i < begin + size; ++i) {
            sum += x[i];
        }
        for (std::size_t i = begin; i < begin + size; ++i) {
            theta_[i] = sum > 0.0 ? x[i] / sum : x[i];
        }
        groupSums_[group] = sum;
        const double deviation = sum + -1.0;
        penalty += deviation * deviation;
    };
    for (std::size_t e = 0; e < space_.D; ++e) {
        normaliseGroup(e, static_cast<std::size_t>(space_.K) * e, space_.K);
    }
    normaliseGroup(space_.D, space_.KD, space_.D);
    return penalty;
}

void AdjointObjective::propagate() {
    const std::size_t D = space_.D, K = space_.K;
    const std::span<const double> columns = std::span<const double>(theta_).first(space_.KD);
    std::copy_n(theta_.begin() + static_cast<std::ptrdiff_t>(space_.KD), D, extended_.begin());
    const std::span<double> pi(extended_), p(marginals_);
    marginal<double>(pi.first(D), space_.K, p.first(K));
    for (std::size_t t = 1; t < N_; ++t) {
        propagateSparse<double>(columns, space_.K, space_.Km, pi.subspan((t - 1) * D, D), pi.subspan(t * D, D));
        marginal<double>(pi.subspan(t * D, D), space_.K, p.subspan(t * K, K));
    }
}

double AdjointObjective::evaluate(std::span<const double> x, std::span<const double> observed,
                                  std::span<const double> weights, double lambda, std::span<double> gradient) {
    const std::size_t K = space_.K;
    double value = normalise(x);
    propagate();
    for (std::size_t t = 0; t < N_; ++t) {
        double divergence = 0.0;
        for (std::size_t k = 0; k < K; ++k) {
            const double o = observed[t * K + k];
            if (o != 0.0) {
                divergence += o * std::log(o / marginals_[t * K + k]);
            }
        }
        value += weights[t] * divergence;
    }
    if (lambda > 0.0) {
        for (std::uint32_t e = 0; e < space_.D; ++e) {
            for (std::uint32_t j = 0; j < space_.K; ++j) {
                if (isJump(e % space_.K, j)) {
                    const double p = theta_[j + K * e];
                    value += lambda * (p * p);
                }
            }
        }
    }
    if (!gradient.empty()) {
        backPropagate(observed, weights, lambda, gradient);
    }
    return value;
}

void AdjointObjective::backPropagate(std::span<const double> observed, std::span<const double> weights,
                                     double lambda, std::span<double> gradient) {
    const std::size_t D = space_.D, K = space_.K, Km = space_.Km;
    std::fill(thetaAdjoint_.begin(), thetaAdjoint_.end(), 0.0);
    if (lambda > 0.0) {
        for (std::uint32_t e = 0; e < space_.D; ++e) {
            for (std::uint32_t j = 0; j < space_.K; ++j) {
                if (isJump(e % space_.K, j)) {
                    thetaAdjoint_[j + K * e] = 2.0 * lambda * theta_[j + K * e];
                }
            }
        }
    }

    // When every group is divided by its sum, sum_e pi_t(e) is 1 whatever x, so adding
    // the same constant to every category's adjoint of a year leaves the gradient as it
    // is. Adding w_t makes the adjoints -w_t (o_tk / p_tk - 1), near zero at a good fit,
    // where the plain -w_t o_tk / p_tk (of the size of the survey counts) would cancel
    // in the normalisation's difference and leave its rounding in the gradient.
    const bool sumIsInvariant =
        std::all_of(groupSums_.begin(), groupSums_.end(), [](double sum) { return sum > 0.0; });

    // Adds the data term's adjoint of marginal(pi_t) into the adjoint of pi_t.
    auto addMarginalAdjoint = [&](std::size_t t) {
        const double shift = sumIsInvariant ? weights[t] : 0.0;
        for (std::size_t k = 0; k < K; ++k) {
            const double o = observed[t * K + k];
            const double pBar = o == 0.0 ? shift : shift - weights[t] * o / marginals_[t * K + k];
            for (std::size_t e = k; e < D; e += K) {
                adjoint_[e] += pBar;
            }
        }
    };

    std::fill(adjoint_.begin(), adjoint_.end(), 0.0);
    for (std::size_t t = N_; t-- > 1;) {
        addMarginalAdjoint(t);
        const double* previous = extended_.data() + (t - 1) * D;
        for (std::size_t q = 0; q < D; ++q) {
            const std::size_t row = K * (q % Km), entry = K * q;
            double sum = 0.0;
            for (std::size_t j = 0; j < K; ++j) {
                const double a = adjoint_[row + j];
                sum += theta_[entry + j] * a;
                thetaAdjoint_[entry + j] += a * previous[q];
            }
            previousAdjoint_[q] = sum;
        }
        std::swap(adjoint_, previousAdjoint_);
    }
    if (N_ > 0) {
        addMarginalAdjoint(0);
    }
    for (std::size_t e = 0; e < D; ++e) {
        thetaAdjoint_[space_.KD + e] += adjoint_[e];
    }

    auto groupGradient = [&](std::size_t group, std::size_t begin, std::size_t size) {
        const double sum = groupSums_[group];
        const double penaltySlope = 2.0 * (sum - 1.0);
        if (sum > 0.0) {
            double dot = 0.0;
            for (std::size_t i = begin; i < begin + size; ++i) {
                dot += thetaAdjoint_[i] * theta_[i];
            }
            for (std::size_t i = begin; i < begin + size; ++i) {
                gradient[i] = (thetaAdjoint_[i] - dot) / sum + penaltySlope;
            }
        } else {
            for (std::size_t i = begin; i < begin + size; ++i) {
                gradient[i] = thetaAdjoint_[i] + penaltySlope;
            }
        }
    };
    for (std::size_t e = 0; e < D; ++e) {
        groupGradient(e, K * e, K);
    }
    groupGradient(D, space_.KD, D);
}

AutoDiffNumber<double> adjointSecondOrder(const StateSpace& space, std::uint32_t N, std::span<const double> x,
                                          std::span<const double> observed, std::span<const double> weights,
                                          double lambda, std::span<AutoDiffNumber<double>> hessianRows) {
    using Number = AutoDiffNumber<double>;
    const std::size_t D = space.D, K = space.K, Km = space.Km, P = space.P;
    std::vector<Number> theta(P), thetaAdjoint(P), groupSums(D + 1);
    std::vector<Number> extended(N * D), marginals(N * K), adjoint(D), previousAdjoint(D);
    Number value, deviation, divergence, shiftedAdjoint, ratio, sum, dot;

    // Forward: the value's operations of AdjointObjective::evaluate, on numbers.
    setZero(value);
    auto normaliseGroup = [&](std::size_t group, std::size_t begin, std::size_t size) {
        Number& s = groupSums[group];
        setZero(s);
        for (std::size_t i = begin; i < begin + size; ++i) {
            theta[i].setVariable(x[i], i, P);
            addTo(s, theta[i]);
        }
        if (valueOf(s) > 0.0) {
            for (std::size_t i = begin; i < begin + size; ++i) {
                divideBy(theta[i], s);
            }
        }
        deviation = s;
        addConstant(deviation, -1.0);
        addProduct(value, deviation, deviation);
    };
    for (std::size_t e = 0; e < D; ++e) {
        normaliseGroup(e, K * e, K);
    }
    normaliseGroup(D, space.KD, D);

    const std::span<const Number> columns = std::span<const Number>(theta).first(space.KD);
    const std::span<Number> pi(extended), p(marginals);
    std::copy_n(theta.begin() + static_cast<std::ptrdiff_t>(space.KD), D, extended.begin());
    if (N > 0) {
        marginal<Number>(pi.first(D), space.K, p.first(K));
    }
    for (std::size_t t = 1; t < N; ++t) {
        // Each step carries P derivatives: long enough, at high memory, to be worth a poll.
        numerics::checkpoint();
        propagateSparse<Number>(columns, space.K, space.Km, pi.subspan((t - 1) * D, D), pi.subspan(t * D, D));
        marginal<Number>(pi.subspan(t * D, D), space.K, p.subspan(t * K, K));
    }
    for (std::size_t t = 0; t < N; ++t) {
        setZero(divergence);
        for (std::size_t k = 0; k < K; ++k) {
            const double o = observed[t * K + k];
            if (o != 0.0) {
                addScaledLogRatio(divergence, o, o, marginals[t * K + k]);
            }
        }
        addScaled(value, weights[t], divergence);
    }
    for (std::uint32_t e = 0; e < space.D && lambda > 0.0; ++e) {
        for (std::uint32_t j = 0; j < space.K; ++j) {
            if (isJump(e % space.K, j)) {
                addScaledProduct(value, lambda, theta[j + K * e], theta[j + K * e]);
            }
        }
    }

    // Reverse: AdjointObjective::backPropagate's steps, each adjoint a number.
    for (Number& a : thetaAdjoint) {
        setZero(a);
    }
    for (std::uint32_t e = 0; e < space.D && lambda > 0.0; ++e) {
        for (std::uint32_t j = 0; j < space.K; ++j) {
            if (isJump(e % space.K, j)) {
                addScaled(thetaAdjoint[j + K * e], 2.0 * lambda, theta[j + K * e]);
            }
        }
    }
    // The shift of backPropagate: where every group is divided by its sum, sum_e pi_t(e)
    // is 1 on a neighbourhood of x, so the shifted gradient has the same derivatives too.
    const bool sumIsInvariant =
        std::all_of(groupSums.begin(), groupSums.end(), [](const Number& s) { return valueOf(s) > 0.0; });
    auto addMarginalAdjoint = [&](std::size_t t) {
        for (std::size_t k = 0; k < K; ++k) {
            const double o = observed[t * K + k];
            assignConstant(shiftedAdjoint, sumIsInvariant ? weights[t] : 0.0);
            if (o != 0.0) {
                assignConstant(ratio, o);
                divideBy(ratio, marginals[t * K + k]);
                addScaled(shiftedAdjoint, -weights[t], ratio);
            }
            for (std::size_t e = k; e < D; e += K) {
                addTo(adjoint[e], shiftedAdjoint);
            }
        }
    };
    for (Number& a : adjoint) {
        setZero(a);
    }
    for (std::size_t t = N; t-- > 1;) {
        numerics::checkpoint();
        addMarginalAdjoint(t);
        for (std::size_t q = 0; q < D; ++q) {
            const std::size_t row = K * (q % Km), entry = K * q;
            Number& gathered = previousAdjoint[q];
            setZero(gathered);
            for (std::size_t j = 0; j < K; ++j) {
                addProduct(gathered, theta[entry + j], adjoint[row + j]);
                addProduct(thetaAdjoint[entry + j], adjoint[row + j], extended[(t - 1) * D + q]);
            }
        }
        std::swap(adjoint, previousAdjoint);
    }
    if (N > 0) {
        addMarginalAdjoint(0);
    }
    for (std::size_t e = 0; e < D; ++e) {
        addTo(thetaAdjoint[space.KD + e], adjoint[e]);
    }

    auto groupGradient = [&](std::size_t group, std::size_t begin, std::size_t size) {
        const Number& s = groupSums[group];
        deviation = s;
        addConstant(deviation, -1.0);
        scaleBy(deviation, 2.0);
        setZero(dot);
        const bool divided = valueOf(s) > 0.0;
        for (std::size_t i = begin; i < begin + size && divided; ++i) {
            addProduct(dot, thetaAdjoint[i], theta[i]);
        }
        for (std::size_t i = begin; i < begin + size; ++i) {
            Number& g = hessianRows[i];
            g = thetaAdjoint[i];
            if (divided) {
                subtractFrom(g, dot);
                divideBy(g, s);
            }
            addTo(g, deviation);
        }
    };
    for (std::size_t e = 0; e < D; ++e) {
        groupGradient(e, K * e, K);
    }
    groupGradient(D, space.KD, D);
    return value;
}

}  // namespace calyndra::csm
