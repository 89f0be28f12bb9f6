#include "csm/objective.hpp"

#include "numerics/check.hpp"
#include "numerics/utils.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace calyndra::csm {

using numerics::DataException;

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

// Objectives built so far, by kernel (Fast, Reference): read by objectivesBuilt.
std::atomic<std::uint64_t> builtOnKernel[2];

}  // namespace

// A non-finite parameter would make every number of the evaluation NaN and, through the
// optimizer, the fit's result; failing instead lets the estimator fall back or report.
void CSMObjectiveFunction::checkFinite(std::span<const double> x) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        if (!std::isfinite(x[i])) {
            numerics::throwFormatted<std::runtime_error>("CSMObjectiveFunction: parameter %d is %g", i, x[i]);
        }
    }
}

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

}  // namespace calyndra::csm
