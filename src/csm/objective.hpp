// CSMObjectiveFunction: what the Markov model's estimator minimises, with its exact
// gradient and Hessian by forward-mode automatic differentiation, and CSMWorkspace, the
// scratch state that every evaluation reuses.
//
// For a parameter vector x of P entries (layout in state_space.hpp), each group of x is
// divided by its sum s_g, the chain is run from pi_0 over the N grid years, and
//
//   f(x) = sum_g (s_g - 1)^2
//        + sum_t w_t sum_(k: o_tk != 0) o_tk ln(o_tk / p_tk)
//        + [lambda > 0] lambda sum_(jumps e -> j) T(succ(e, j), e)^2
//
// with o_t the observed and p_t = marginal(pi_t) the model's distribution in year t and
// w_t its survey count (0 for a gap year). The middle term is the survey-weighted
// Kullback-Leibler divergence; it differs from the negative log-likelihood by a constant.
// The first pulls every group towards a sum of one, since the optimizer has no
// constraints. Worked example, K = 2, m = 0: x = (0.9, 0.1, 0.2, 0.8, 0.5, 0.5) with
// observations (0.5, 0.5) and (0.55, 0.45) gives f = 0: pi_1 = (0.55, 0.45) exactly.
//
// evaluate runs in doubles over the sparse T with a reverse sweep for the gradient, and
// evaluateSecondOrder runs that sweep on first-order numbers (adjoint_objective.hpp).
// evaluateReference and evaluateSecondOrderReference are the plain forward-mode
// computations over the dense T, kept as what the fast paths are tested against. An
// objective built on ObjectiveKernel::Reference sends evaluate and evaluateSecondOrder to
// them, so that whole fits and bounds can be compared and timed on either.
//
// Weak spots: the logarithms need positive model shares, which the estimator's positive
// lower bounds guarantee; forward mode costs P derivatives per operation, so a reference
// gradient costs about P times a value, and a reference Hessian P times a gradient.
#pragma once

#include "csm/adjoint_objective.hpp"
#include "csm/auto_diff_number.hpp"
#include "csm/csm_params.hpp"
#include "csm/fit_memory.hpp"
#include "csm/memory_budgets.hpp"
#include "csm/state_space.hpp"
#include "data/survey_series.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace calyndra::csm {

using FirstOrderNumber = AutoDiffNumber<double>;
using SecondOrderNumber = AutoDiffNumber<FirstOrderNumber>;

namespace detail {
template <int Order>
struct WorkspaceNumberOf;
template <>
struct WorkspaceNumberOf<0> {
    using type = FirstOrderNumber;
};
template <>
struct WorkspaceNumberOf<1> {
    using type = SecondOrderNumber;
};
}  // namespace detail

// Scratch state of one evaluation: 0 holds first-order numbers (the objective's own),
// 1 second-order ones (built for a Hessian). Sized once; evaluations overwrite the
// numbers in place, so their derivative arrays are allocated by the first evaluation only.
// The objective's own workspace starts with the first year only, all the Fast kernel and
// the bounds use, and grows to N years on the first reference evaluation.
template <int Order>
struct CSMWorkspace {
    using Number = typename detail::WorkspaceNumberOf<Order>::type;

    CSMWorkspace(std::uint32_t K, std::uint32_t D, std::uint32_t N, std::uint32_t P);

    std::vector<Number> transitionMatrix;  // D x D, column-major; zero but for the K*D transition entries
    std::vector<Number> marginals;         // N x K: marginal(pi_t) at t*K
    std::vector<Number> extended;          // N x D: pi_t at t*D
    std::uint32_t K;
    std::uint32_t D;
    std::vector<Number> parameters;  // P: the current parameters, each group divided by its sum

    // Intermediate numbers of one evaluation.
    static constexpr std::size_t kIntermediates = 5;
    Number penalty;     // sum of (s_g - 1)^2
    Number groupSum;    // s_g
    Number deviation;   // s_g - 1
    Number divergence;  // the divergence of one year
    Number value;       // f

    // The numbers a workspace over `years` years holds, and those of them that carry
    // derivative arrays once evaluated with derivatives (of T, only its K*D transition
    // entries): what the memory counts of fit_memory.cpp and the reference Hessian's blocks
    // are built on.
    static double numbers(const StateSpace& s, std::size_t years) {
        return static_cast<double>(s.D) * s.D + perYear(s, years) + s.P + kIntermediates;
    }
    static double numbersWithDerivatives(const StateSpace& s, std::size_t years) {
        return static_cast<double>(s.KD) + perYear(s, years) + s.P + kIntermediates;
    }

private:
    // marginals and extended.
    static double perYear(const StateSpace& s, std::size_t years) {
        return static_cast<double>(years) * (static_cast<double>(s.K) + s.D);
    }
};

namespace detail {
// True while the fields are the four arrays, K, D and kIntermediates numbers: a field added
// or removed fails the assertion below until numbers() and numbersWithDerivatives() (and
// this) count it.
template <int Order>
constexpr bool workspaceCountsEveryField() {
    using W = CSMWorkspace<Order>;
    using Number = typename W::Number;
    return sizeof(W) ==
           4 * sizeof(std::vector<Number>) + 2 * sizeof(std::uint32_t) + W::kIntermediates * sizeof(Number);
}
}  // namespace detail

static_assert(detail::workspaceCountsEveryField<0>() && detail::workspaceCountsEveryField<1>(),
              "CSMWorkspace's fields and its number counts disagree");

// What evaluate and evaluateSecondOrder run: the sparse reverse-mode paths, or the
// forward-mode reference ones (for tests and benchmarks; the worksheet uses Fast).
enum class ObjectiveKernel { Fast, Reference };

// How many objectives this process has built on `kernel`. An objective evaluates on the
// kernel it was built with, so that a test can read these around a call to see which kernel
// its fits and bounds ran on, without relying on the kernels' results differing.
std::uint64_t objectivesBuilt(ObjectiveKernel kernel);

class CSMObjectiveFunction {
public:
    // Built over the year-grid form of a series (data::toYearGrid). K comes from the data
    // when params.dimension is 0. Throws DataException for a series without categories,
    // for shares or survey counts that are negative or not finite (the logarithms and
    // weights would turn them into a meaningless objective), and for a model whose fit
    // would need more than kWorkspaceBudgetBytes (fitMemory); std::invalid_argument when the
    // series is not a year grid or params name a different K.
    CSMObjectiveFunction(const data::SurveySeries& yearGrid, const CSMParams& params,
                         ObjectiveKernel kernel = ObjectiveKernel::Fast);

    // f(x). With a non-empty gradient (P entries) also writes df/dx_i into gradient[i];
    // with an empty one, no derivative is carried at all. A non-finite x_i throws
    // std::runtime_error (as do the two functions below): inside a fit, that ends the
    // optimizer's run as a failure, which the estimator's fallbacks handle.
    // On the Fast kernel it runs in doubles: no allocation, and neither workspace() nor
    // its numbers are touched. On the Reference kernel it is evaluateReference.
    double evaluate(std::span<const double> x, std::span<double> gradient);

    // The same f(x) and gradient by forward-mode numbers in workspace(), the dense T and
    // the full products: slow, and the reference evaluate is tested against. Leaves the
    // workspace as setParameters and the propagation over the N years make it.
    double evaluateReference(std::span<const double> x, std::span<double> gradient);

    // f(x) as a first-order number (value and gradient). With non-empty hessianRows (P
    // entries), row i receives df/dx_i with the derivatives d2f/dx_i dx_j; with empty
    // ones only the value is computed (a constant). Forward over reverse
    // (adjoint_objective.hpp) in numbers of its own; workspace() is not touched. On the
    // Reference kernel it is evaluateSecondOrderReference with its default blocks.
    FirstOrderNumber evaluateSecondOrder(std::span<const double> x, std::span<FirstOrderNumber> hessianRows);

    // The same by nested forward-mode numbers over the dense products, the reference for
    // evaluateSecondOrder. Works in a workspace of second-order numbers of its own.
    // rowsPerPass rows are differentiated per run of the model; 0 takes all P at once when
    // the workspace fits twice kReferenceWorkspaceBytes (memory_budgets.hpp), and as many
    // as fit otherwise.
    FirstOrderNumber evaluateSecondOrderReference(std::span<const double> x, std::span<FirstOrderNumber> hessianRows,
                                                  std::size_t rowsPerPass = 0);

    // Loads x into the workspace (as variables when withDerivatives is set, else as
    // constants), divides each group by its sum, builds T, pi_0 and marginal(pi_0), and
    // returns the sum-to-one penalty.
    FirstOrderNumber setParameters(std::span<const double> x, bool withDerivatives);

    // From the pi_0 that setParameters left: pi_0 ... pi_(count-1) into extendedOut
    // (count*D numbers) and their marginals into marginalsOut (count*K). count may pass N;
    // count = 0 writes nothing.
    void propagateDistributions(std::size_t count, std::span<FirstOrderNumber> extendedOut,
                                std::span<FirstOrderNumber> marginalsOut);

    std::uint32_t K() const { return space_.K; }
    std::uint32_t m() const { return space_.m; }
    std::uint32_t D() const { return space_.D; }
    std::uint32_t P() const { return space_.P; }
    std::uint32_t N() const { return N_; }
    const StateSpace& stateSpace() const { return space_; }
    const CSMParams& params() const { return params_; }
    // Observed shares, column-major K x N (year t at t*K), and the N survey weights.
    std::span<const double> observed() const { return observed_; }
    std::span<const double> weights() const { return weights_; }
    CSMWorkspace<0>& workspace() { return *workspace_; }
    const CSMWorkspace<0>& workspace() const { return *workspace_; }

private:
    CSMParams params_;  // K resolved from the data
    StateSpace space_;
    std::uint32_t N_;
    std::vector<double> observed_;
    std::vector<double> weights_;
    std::shared_ptr<CSMWorkspace<0>> workspace_;

    // A non-finite parameter would make every number of the evaluation NaN and, through the
    // optimizer, the fit's result; failing instead lets the estimator fall back or report.
    static void checkFinite(std::span<const double> x);
    AdjointObjective<double> adjoint_;
    ObjectiveKernel kernel_;
};

// params with K taken from the series when params.dimension is 0, through the model-size
// checks of CSMParams. Throws DataException for a series without categories.
CSMParams resolveDimension(const CSMParams& params, const data::SurveySeries& series);

}  // namespace calyndra::csm
