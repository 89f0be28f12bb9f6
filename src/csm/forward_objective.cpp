// The forward-mode kernel of the objective: the plain nested evaluation with automatic
// derivative numbers, which checks the adjoint sweep (the Reference kernel), and the
// first-order chain that setParameters and propagateDistributions give the delta-method
// bounds.
#include "csm/objective.hpp"

#include "csm/objective_terms.hpp"
#include "csm/propagation_kernel.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"

#include <algorithm>
#include <cmath>

namespace calyndra::csm {

template <int Order>
CSMWorkspace<Order>::CSMWorkspace(std::uint32_t K_, std::uint32_t D_, std::uint32_t N, std::uint32_t P)
    : transitionMatrix(static_cast<std::size_t>(D_) * D_),
      marginals(static_cast<std::size_t>(N) * K_),
      extended(static_cast<std::size_t>(N) * D_),
      K(K_),
      D(D_),
      parameters(P) {}

template struct CSMWorkspace<0>;
template struct CSMWorkspace<1>;

namespace {

// Rows of the Hessian computed per second-order pass. All P at once is the plain nested
// evaluation; larger models take them in blocks so that the second-order workspace (each
// number: P first-order derivatives of its value plus, per row of the block, a
// first-order number of P + 1 doubles) stays within twice the first-order budget.
std::size_t hessianBlockRows(const StateSpace& s, std::uint32_t N) {
    const double budget = 2.0 * static_cast<double>(kReferenceWorkspaceBytes) / sizeof(double);
    const double perNumber = budget / CSMWorkspace<1>::numbersWithDerivatives(s, N);
    const double rows = std::floor((perNumber - s.P) / (s.P + 1.0));
    return static_cast<std::size_t>(std::clamp(rows, 1.0, static_cast<double>(s.P)));
}

void seedParameters(CSMWorkspace<0>& ws, std::span<const double> x, bool withDerivatives) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (withDerivatives) {
            ws.parameters[i].setVariable(x[i], i, x.size());
        } else {
            ws.parameters[i].setConstant(x[i]);
        }
    }
}

// Second order, for the Hessian rows first ... first + rows - 1: the value part of
// parameter i is first-order variable i; its own derivative array is a unit vector over
// the block's rows, or empty for a parameter outside the block.
void seedParameters(CSMWorkspace<1>& ws, std::span<const double> x, std::size_t first, std::size_t rows) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        SecondOrderNumber& p = ws.parameters[i];
        if (rows == 0) {
            p.setConstant(x[i]);
            continue;
        }
        p.value().setVariable(x[i], i, x.size());
        if (i >= first && i < first + rows) {
            p.derivatives().assignZeros(rows);
            p.derivatives()[i - first].setConstant(1.0);
        } else {
            p.derivatives().clear();
        }
    }
}

// Divides every group by its sum (when positive), adds (s - 1)^2 per group to the penalty,
// and builds T, pi_0 and marginal(pi_0) from the normalised parameters.
template <int Order>
void normaliseAndBuild(CSMWorkspace<Order>& ws, const StateSpace& s) {
    using Number = typename CSMWorkspace<Order>::Number;
    const std::span<Number> parameters(ws.parameters);
    setZero(ws.penalty);
    for (std::uint32_t g = 0; g <= s.D; ++g) {
        normaliseGroup(s.group(parameters, g), ws.groupSum);
        addSumPenalty(ws.groupSum, ws.deviation, ws.penalty);
    }

    extendedTransitionMatrix<Number>(parameters.first(s.KD), s.K, s.m, ws.transitionMatrix);
    for (std::size_t e = 0; e < s.D; ++e) {
        ws.extended[e] = ws.parameters[s.KD + e];
    }
    marginal<Number>(std::span<const Number>(ws.extended).first(s.D), s.K, std::span<Number>(ws.marginals).first(s.K));
}

// Runs the chain over the N years and accumulates f into ws.value: the penalty, the
// weighted divergence of every year, then the jump regularisation (over the parameters,
// whose transition entries T holds as copies).
template <int Order>
void accumulateObjective(CSMWorkspace<Order>& ws, const StateSpace& s, std::uint32_t N,
                         std::span<const double> observed, std::span<const double> weights, double lambda) {
    using Number = typename CSMWorkspace<Order>::Number;
    propagateYears<Number>(ws.transitionMatrix, s.K, s.D, N, ws.extended, ws.marginals);

    ws.value = ws.penalty;
    addDivergence<Number>(s.K, N, observed, weights, ws.marginals, ws.divergence, ws.value);

    addJumpPenalty<Number>(s, lambda, ws.parameters, ws.value);
}

}  // namespace

double CSMObjectiveFunction::evaluateReference(std::span<const double> x, std::span<double> gradient) {
    numerics::checkEquals(space_.P, x.size());
    checkFinite(x);
    const bool withDerivatives = !gradient.empty();
    if (withDerivatives) {
        numerics::checkEquals(space_.P, gradient.size());
    }
    CSMWorkspace<0>& ws = *workspace_;
    ws.extended.resize(static_cast<std::size_t>(N_) * space_.D);
    ws.marginals.resize(static_cast<std::size_t>(N_) * space_.K);
    seedParameters(ws, x, withDerivatives);
    normaliseAndBuild(ws, space_);
    accumulateObjective(ws, space_, N_, observed_, weights_, params_.lambda);
    if (withDerivatives) {
        const auto& d = ws.value.derivatives();
        for (std::size_t i = 0; i < gradient.size(); ++i) {
            gradient[i] = d.empty() ? 0.0 : d[i];
        }
    }
    return ws.value.value();
}

FirstOrderNumber CSMObjectiveFunction::evaluateSecondOrderReference(std::span<const double> x,
                                                                    std::span<FirstOrderNumber> hessianRows,
                                                                    std::size_t rowsPerPass) {
    numerics::checkEquals(space_.P, x.size());
    checkFinite(x);
    if (!hessianRows.empty()) {
        numerics::checkEquals(space_.P, hessianRows.size());
    }
    CSMWorkspace<1> ws(space_.K, space_.D, N_, space_.P);
    std::size_t block = rowsPerPass > 0 ? rowsPerPass : hessianBlockRows(space_, N_);
    if (hessianRows.empty()) {
        block = space_.P;
    }
    for (std::size_t first = 0; first < space_.P; first += block) {
        numerics::checkpoint();
        const std::size_t rows = hessianRows.empty() ? 0 : std::min<std::size_t>(block, space_.P - first);
        seedParameters(ws, x, first, rows);
        normaliseAndBuild(ws, space_);
        accumulateObjective(ws, space_, N_, observed_, weights_, params_.lambda);
        const auto& d = ws.value.derivatives();
        for (std::size_t r = 0; r < rows; ++r) {
            if (d.empty()) {
                hessianRows[first + r].setConstant(0.0);
            } else {
                hessianRows[first + r] = d[r];
            }
        }
    }
    return ws.value.value();
}

FirstOrderNumber CSMObjectiveFunction::setParameters(std::span<const double> x, bool withDerivatives) {
    numerics::checkEquals(space_.P, x.size());
    checkFinite(x);
    CSMWorkspace<0>& ws = *workspace_;
    seedParameters(ws, x, withDerivatives);
    normaliseAndBuild(ws, space_);
    return ws.penalty;
}

void CSMObjectiveFunction::propagateDistributions(std::size_t count, std::span<FirstOrderNumber> extendedOut,
                                                  std::span<FirstOrderNumber> marginalsOut) {
    if (count == 0) {
        return;
    }
    numerics::check(extendedOut.size() >= count * space_.D && marginalsOut.size() >= count * space_.K);
    const CSMWorkspace<0>& ws = *workspace_;
    std::copy_n(ws.extended.begin(), space_.D, extendedOut.begin());
    std::copy_n(ws.marginals.begin(), space_.K, marginalsOut.begin());
    propagateYearsSparse<FirstOrderNumber>(std::span<const FirstOrderNumber>(ws.parameters).first(space_.KD), space_.K,
                                           space_.Km, count, extendedOut, marginalsOut);
}

}  // namespace calyndra::csm
