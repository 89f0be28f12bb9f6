#include "csm/objective.hpp"

#include "csm/objective_terms.hpp"
#include "csm/propagation_kernel.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace calyndra::csm {

using numerics::DataException;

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

CSMParams resolveDimension(const CSMParams& params, const data::SurveySeries& series) {
    if (params.dimension != 0) {
        return params;
    }
    const std::uint64_t K = series.dimension();
    if (K == 0) {
        throw DataException("The observed distributions have no categories");
    }
    if (K > std::numeric_limits<std::uint32_t>::max()) {
        throw DataException("The observed distributions have too many categories");
    }
    return params.withDimension(static_cast<std::uint32_t>(K));
}

namespace {

// The record as the objective uses it: K from the data when it was left 0, and a K
// given by the caller that matches the data.
CSMParams checkedParams(const CSMParams& params, const data::SurveySeries& grid) {
    const CSMParams resolved = resolveDimension(params, grid);
    if (resolved.dimension != grid.dimension()) {
        numerics::throwFormatted<std::invalid_argument>(
            "CSMObjectiveFunction: CSMParams has %d categories but the observed data %d", resolved.dimension,
            grid.dimension());
    }
    return resolved;
}

// N, after checking that the series is a year grid: one column per year from the first
// time to the last (what data::toYearGrid makes).
std::uint32_t gridYears(const data::SurveySeries& grid) {
    const Eigen::Index T = grid.probabilities.cols();
    if (T == 0) {
        throw DataException("No observed data");
    }
    if (grid.times.size() != T || grid.nbrSurveys.size() != T) {
        throw std::invalid_argument("CSMObjectiveFunction: times, survey counts and distributions differ in number");
    }
    const double span = std::trunc(grid.times[T - 1] - grid.times[0] + 1.0);
    if (!(span == static_cast<double>(T))) {
        throw std::invalid_argument("CSMObjectiveFunction: the series is not spread over a year grid");
    }
    return numerics::Utils::safe_cast<std::uint32_t>(T);
}

std::vector<double> checkedShares(const data::SurveySeries& grid) {
    const Eigen::MatrixXd& o = grid.probabilities;
    for (Eigen::Index t = 0; t < o.cols(); ++t) {
        for (Eigen::Index k = 0; k < o.rows(); ++k) {
            if (!std::isfinite(o(k, t)) || o(k, t) < 0.0) {
                numerics::throwFormatted<DataException>(
                    "Observed share %g of category %d in year %g is negative or not finite", o(k, t), k + 1,
                    grid.times[t]);
            }
        }
    }
    return {o.data(), o.data() + o.size()};
}

std::vector<double> checkedWeights(const data::SurveySeries& grid) {
    const Eigen::VectorXd& w = grid.nbrSurveys;
    for (Eigen::Index t = 0; t < w.size(); ++t) {
        if (!std::isfinite(w[t]) || w[t] < 0.0) {
            numerics::throwFormatted<DataException>("Survey count %g in year %g is negative or not finite", w[t],
                                                    grid.times[t]);
        }
    }
    return {w.data(), w.data() + w.size()};
}

// The state space, once its fit is known to stay within the budget: checked before any
// workspace is allocated.
const StateSpace& withinBudget(const StateSpace& s, std::uint32_t N) {
    checkFitMemory(s, N, fitMemory(s, N).fit());
    return s;
}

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
    for (std::size_t t = 0; t < N; ++t) {
        setZero(ws.divergence);
        for (std::size_t k = 0; k < s.K; ++k) {
            const std::size_t c = t * s.K + k;
            const double o = observed[c];
            if (o != 0.0) {
                addScaledLogRatio(ws.divergence, o, o, ws.marginals[c]);
            }
        }
        addScaled(ws.value, weights[t], ws.divergence);
    }

    addJumpPenalty<Number>(s, lambda, ws.parameters, ws.value);
}

// A non-finite parameter would make every number of the evaluation NaN and, through the
// optimizer, the fit's result; failing instead lets the estimator fall back or report.
void checkFinite(std::span<const double> x) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) {
            numerics::throwFormatted<std::runtime_error>("CSMObjectiveFunction: parameter %d is %g", i, x[i]);
        }
    }
}

// Objectives built so far, by kernel (Fast, Reference): read by objectivesBuilt.
std::atomic<std::uint64_t> builtOnKernel[2];

}  // namespace

std::uint64_t objectivesBuilt(ObjectiveKernel kernel) { return builtOnKernel[static_cast<std::size_t>(kernel)].load(); }

CSMObjectiveFunction::CSMObjectiveFunction(const data::SurveySeries& yearGrid, const CSMParams& params,
                                           ObjectiveKernel kernel)
    : params_(checkedParams(params, yearGrid)),
      space_(params_.dimension, params_.memory),
      N_(gridYears(yearGrid)),
      observed_(checkedShares(yearGrid)),
      weights_(checkedWeights(yearGrid)),
      adjoint_(withinBudget(space_, N_), N_),
      kernel_(kernel) {
    workspace_ = std::make_shared<CSMWorkspace<0>>(space_.K, space_.D, 1, space_.P);
    ++builtOnKernel[static_cast<std::size_t>(kernel_)];
}

double CSMObjectiveFunction::evaluate(std::span<const double> x, std::span<double> gradient) {
    if (kernel_ == ObjectiveKernel::Reference) {
        return evaluateReference(x, gradient);
    }
    numerics::checkEquals(space_.P, x.size());
    checkFinite(x);
    if (!gradient.empty()) {
        numerics::checkEquals(space_.P, gradient.size());
    }
    return adjoint_.evaluate(x, observed_, weights_, params_.lambda, gradient);
}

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

FirstOrderNumber CSMObjectiveFunction::evaluateSecondOrder(std::span<const double> x,
                                                           std::span<FirstOrderNumber> hessianRows) {
    if (kernel_ == ObjectiveKernel::Reference) {
        return evaluateSecondOrderReference(x, hessianRows);
    }
    numerics::checkEquals(space_.P, x.size());
    checkFinite(x);
    if (hessianRows.empty()) {
        return FirstOrderNumber(adjoint_.evaluate(x, observed_, weights_, params_.lambda, {}));
    }
    numerics::checkEquals(space_.P, hessianRows.size());
    return adjointSecondOrder(space_, N_, x, observed_, weights_, params_.lambda, hessianRows);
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
