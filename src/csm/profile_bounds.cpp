#include "csm/profile_bounds.hpp"

#include "csm/fit_memory.hpp"
#include "csm/global_fit.hpp"
#include "csm/state_space.hpp"
#include "numerics/call_monitor.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/quantile.hpp"

#include <nlopt.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace calyndra::csm {

namespace {

// Evaluations of one inner run, which starts close to its optimum.
constexpr int kProfileEvaluations = 500;
// Inner runs per bound, and how close to the region's edge (in sqrt(2 (f - fHat)),
// relatively) a run's end has to be to stop early.
constexpr int kProfileSteps = 12;
// Relative tolerances of the inner runs, in f and in theta.
constexpr double kProfileInnerTolerance = 1e-10;
constexpr double kProfileRiseTolerance = 1e-4;
// The polish that ends each bound: maximise the share itself with the fit error held below
// the limit, restarted from its own end until a round gains less than kPolishGain. Runs of
// the continuation above end where their path led them, so their last digits followed the
// last bits of the logarithms (a start moved by 1e-9 moved bounds at memory 1 by 1e-3);
// the polish takes each to a local maximum of the share on the edge, which starts a hair
// apart reach alike (to about 1e-10 on the housing example), unless the edge holds several
// maxima near the path. The constraint sits kPolishMargin (relative to the limit) inside
// the limit, because the method ends on the constraint within its tolerance, from either
// side, and a point just outside counts nothing.
constexpr int kPolishEvaluations = 1000;
constexpr int kPolishRounds = 20;
constexpr double kPolishGain = 1e-10;
constexpr double kPolishMargin = 1e-9;
constexpr double kPolishTolerance = 1e-12;
// After the polish, one look past the bound found: the least fit error with the share a
// step beyond it (a tenth of its distance from the estimate, at least kBeyondStep), from
// the fit. Where that lies inside the region, the polish starts again from there. The
// region is not convex: in the calibration study a third of the shares whose bounds missed
// the truth had the truth's share inside the region (a likelihood-ratio test would not
// have rejected it) but behind a ridge that the continuation, which follows the edge from
// one side, does not cross; this look finds about half of them.
constexpr double kBeyondFraction = 0.1;
constexpr double kBeyondStep = 1e-4;
constexpr double kBeyondTolerance = 1e-10;
// Up to this many parameters the polish runs SLSQP, whose dense quasi-Newton step reaches
// the edge's maximum in the fewest evaluations; above, CCSA ("MMA"), whose cost per step
// grows only linearly with the parameters.
constexpr std::size_t kDensePolishParameters = 200;

// The groups of theta normalised as the objective does (a group summing to 0 stays 0).
std::vector<double> normalised(const StateSpace& s, std::span<const double> theta, std::vector<double>& sums) {
    std::vector<double> x(theta.begin(), theta.end());
    sums.assign(s.D + 1, 0.0);
    for (std::uint32_t g = 0; g <= s.D; ++g) {
        std::span<double> group = s.group(std::span<double>(x), g);
        double sum = 0.0;
        for (double v : group) {
            sum += v;
        }
        sums[g] = sum;
        if (sum > 0.0) {
            for (double& v : group) {
                v /= sum;
            }
        }
    }
    return x;
}

// One inner run: minimise f(theta) - lambda sign q_{t,k}(theta) within the box. Every point
// evaluated inside the region (f <= limit) updates the extreme share seen.
struct Run {
    CSMEstimator* estimator;
    const StateSpace* space;
    std::size_t t;
    std::uint32_t k;
    double sign;    // +1 maximises the share, -1 minimises it
    double limit;   // fHat + threshold
    double lambda;  // the weight of the share
    double best;    // the extreme share seen inside the region (signed)
    std::vector<double> shareGradient;
    std::vector<double> bestTheta;  // where best was seen
    double polishLimit = 0.0;       // the polish's constraint: limit less its margin

    // Counts theta (n values) when it lies inside the region with a more extreme share.
    void see(const double* x, unsigned n, double f, double q) {
        if (f <= limit && sign * q > best) {
            best = sign * q;
            bestTheta.assign(x, x + n);
        }
    }
};

double lagrangian(unsigned n, const double* x, double* grad, void* data) {
    auto& run = *static_cast<Run*>(data);
    numerics::checkpoint();
    const std::span<const double> theta(x, n);
    const double f =
        run.estimator->objective().evaluate(theta, grad ? std::span<double>(grad, n) : std::span<double>());
    const double q =
        shareAt(*run.space, theta, run.t, run.k, grad ? std::span<double>(run.shareGradient) : std::span<double>());
    run.see(x, n, f, q);
    if (grad) {
        for (unsigned i = 0; i < n; ++i) {
            grad[i] -= run.lambda * run.sign * run.shareGradient[i];
        }
    }
    return f - run.lambda * run.sign * q;
}

// -sign q_{t,k} and its gradient: what the polish minimises, and the share side of the
// look beyond.
double negatedShare(const Run& run, unsigned n, const double* x, double* grad) {
    const double q = shareAt(*run.space, std::span<const double>(x, n), run.t, run.k,
                             grad ? std::span<double>(grad, n) : std::span<double>());
    if (grad) {
        for (unsigned i = 0; i < n; ++i) {
            grad[i] *= -run.sign;
        }
    }
    return -run.sign * q;
}

// The fit error and its gradient, counting the point when it lies inside the region.
double fitErrorSeen(Run& run, unsigned n, const double* x, double* grad) {
    const std::span<const double> theta(x, n);
    const double f =
        run.estimator->objective().evaluate(theta, grad ? std::span<double>(grad, n) : std::span<double>());
    if (f <= run.limit) {
        run.see(x, n, f, shareAt(*run.space, theta, run.t, run.k, {}));
    }
    return f;
}

// The polish's objective, -sign q_{t,k}, and its constraint, f - (limit - margin).
double polishObjective(unsigned n, const double* x, double* grad, void* data) {
    numerics::checkpoint();
    return negatedShare(*static_cast<Run*>(data), n, x, grad);
}

double polishConstraint(unsigned n, const double* x, double* grad, void* data) {
    auto& run = *static_cast<Run*>(data);
    return fitErrorSeen(run, n, x, grad) - run.polishLimit;
}

// The look beyond: minimise f with sign q_{t,k} held at `target` or beyond.
struct Beyond {
    Run* run;
    double target;
};

double beyondObjective(unsigned n, const double* x, double* grad, void* data) {
    numerics::checkpoint();
    return fitErrorSeen(*static_cast<Beyond*>(data)->run, n, x, grad);
}

double beyondConstraint(unsigned n, const double* x, double* grad, void* data) {
    const auto& beyond = *static_cast<Beyond*>(data);
    return beyond.target + negatedShare(*beyond.run, n, x, grad);
}

// Takes run.bestTheta to the local maximum of the share on the region's edge.
void polishBound(nlopt::opt& polish, Run& run) {
    polish.set_min_objective(polishObjective, &run);
    polish.remove_inequality_constraints();
    polish.add_inequality_constraint(polishConstraint, &run, kPolishTolerance * std::max(1.0, run.limit));
    for (int round = 0; round < kPolishRounds; ++round) {
        const double before = run.best;
        std::vector<double> x = run.bestTheta;
        double value = 0.0;
        try {
            polish.optimize(x, value);
        } catch (const std::exception&) {
            // As for the inner runs: the points evaluated inside still count.
        }
        numerics::checkpoint();
        if (!(run.best - before > kPolishGain)) {
            break;
        }
    }
}

// The look past the bound found (run.best): the least fit error with the share a step
// beyond it, from the fit theta; when that finds a point inside the region, the polish
// from there. `estimate` is the fit's own share (signed).
void lookBeyond(nlopt::opt& beyond, nlopt::opt& polish, Run& run, std::span<const double> theta, double estimate) {
    const double reached = run.best;
    Beyond look{&run, reached + std::max(kBeyondFraction * std::abs(reached - estimate), kBeyondStep)};
    beyond.set_min_objective(beyondObjective, &look);
    beyond.remove_inequality_constraints();
    beyond.add_inequality_constraint(beyondConstraint, &look, kPolishTolerance);
    std::vector<double> x(theta.begin(), theta.end());
    double value = 0.0;
    try {
        beyond.optimize(x, value);
    } catch (const std::exception&) {
        // As for the inner runs: the points evaluated inside still count.
    }
    numerics::checkpoint();
    if (run.best > reached) {
        polishBound(polish, run);
    }
}

}  // namespace

double profileThreshold(double confLevel) {
    const double z = numerics::normalQuantile(0.5 * (1.0 - confLevel));
    return 0.5 * z * z;
}

double shareAt(const StateSpace& s, std::span<const double> theta, std::size_t t, std::uint32_t k,
               std::span<double> gradient) {
    numerics::checkEquals(static_cast<std::size_t>(s.P), theta.size());
    std::vector<double> sums;
    const std::vector<double> x = normalised(s, theta, sums);
    // Forward: v_0 = pi, v_{r+1}[succ(e, j)] += x[j + K e] v_r[e]; every v_r is kept for the
    // reverse sweep.
    std::vector<double> v((t + 1) * s.D, 0.0);
    for (std::uint32_t e = 0; e < s.D; ++e) {
        v[e] = x[s.KD + e];
    }
    for (std::size_t r = 0; r < t; ++r) {
        const double* from = &v[r * s.D];
        double* to = &v[(r + 1) * s.D];
        for (std::uint32_t e = 0; e < s.D; ++e) {
            for (std::uint32_t j = 0; j < s.K; ++j) {
                to[s.successor(e, j)] += x[j + static_cast<std::size_t>(s.K) * e] * from[e];
            }
        }
    }
    double q = 0.0;
    for (std::uint32_t e = k; e < s.D; e += s.K) {
        q += v[t * s.D + e];
    }
    if (gradient.empty()) {
        return q;
    }
    numerics::checkEquals(theta.size(), gradient.size());
    // Reverse: lambda_t marks the histories ending in k; lambda_r[e] = sum_j x[j + K e]
    // lambda_{r+1}[succ(e, j)], and dq/dx[j + K e] gathers lambda_{r+1}[succ(e, j)] v_r[e].
    std::vector<double> dx(s.P, 0.0);
    std::vector<double> lambda(s.D, 0.0);
    std::vector<double> previous(s.D, 0.0);
    for (std::uint32_t e = k; e < s.D; e += s.K) {
        lambda[e] = 1.0;
    }
    for (std::size_t r = t; r-- > 0;) {
        const double* from = &v[r * s.D];
        for (std::uint32_t e = 0; e < s.D; ++e) {
            double sum = 0.0;
            for (std::uint32_t j = 0; j < s.K; ++j) {
                const std::size_t i = j + static_cast<std::size_t>(s.K) * e;
                const double l = lambda[s.successor(e, j)];
                dx[i] += l * from[e];
                sum += x[i] * l;
            }
            previous[e] = sum;
        }
        lambda.swap(previous);
    }
    for (std::uint32_t e = 0; e < s.D; ++e) {
        dx[s.KD + e] = lambda[e];
    }
    // Through the normalisation: d x_i / d theta_j = (delta_ij - x_i) / S within a group.
    for (std::uint32_t g = 0; g <= s.D; ++g) {
        const std::size_t first = static_cast<std::size_t>(s.K) * g;
        const std::size_t size = g < s.D ? s.K : s.D;
        const double sum = sums[g];
        double dot = 0.0;
        for (std::size_t i = first; i < first + size; ++i) {
            dot += x[i] * dx[i];
        }
        for (std::size_t i = first; i < first + size; ++i) {
            gradient[i] = sum > 0.0 ? (dx[i] - dot) / sum : 0.0;
        }
    }
    return q;
}

void profileBounds(CSMEstimator& estimator, std::span<const double> theta, double fHat, double confLevel,
                   const Eigen::MatrixXd& Sigma, std::span<const std::vector<double>> alternatives, Eigen::MatrixXd& L,
                   Eigen::MatrixXd& U, bool reportsProgress, const std::function<void()>& boundFound) {
    const std::vector<double> thresholds(static_cast<std::size_t>(L.cols()), profileThreshold(confLevel));
    profileBounds(estimator, theta, fHat, thresholds, Sigma, alternatives, L, U, reportsProgress, boundFound);
}

void profileBounds(CSMEstimator& estimator, std::span<const double> theta, double fHat,
                   std::span<const double> thresholds, const Eigen::MatrixXd& Sigma,
                   std::span<const std::vector<double>> alternatives, Eigen::MatrixXd& L, Eigen::MatrixXd& U,
                   bool reportsProgress, const std::function<void()>& boundFound) {
    const StateSpace& s = estimator.stateSpace();
    const std::size_t P = s.P;
    numerics::checkEquals(P, theta.size());
    numerics::checkEquals(static_cast<Eigen::Index>(P), Sigma.rows());
    numerics::checkEquals(L.rows(), static_cast<Eigen::Index>(s.K));
    numerics::checkEquals(L.rows(), U.rows());
    numerics::checkEquals(L.cols(), U.cols());
    numerics::checkEquals(thresholds.size(), static_cast<std::size_t>(L.cols()));
    // The alternatives' fit errors, against each period's limit below.
    std::vector<double> alternativeValues;
    for (const std::vector<double>& a : alternatives) {
        numerics::checkEquals(P, a.size());
        alternativeValues.push_back(estimator.objective().evaluate(a, {}));
    }
    // The gradient of each share at the fit, and the variance the delta method gives it.
    const auto J = static_cast<std::size_t>(L.cols());
    std::vector<double> variances(J * s.K);
    {
        std::vector<double> gradient(P);
        for (std::size_t t = 0; t < J; ++t) {
            for (std::uint32_t k = 0; k < s.K; ++k) {
                shareAt(s, theta, t, k, gradient);
                const Eigen::Map<const Eigen::VectorXd> g(gradient.data(), static_cast<Eigen::Index>(P));
                variances[k + s.K * t] = g.dot(Sigma * g);
            }
        }
    }
    // One task per category and side, each on an objective of its own, sweeping the periods
    // in order: the edge point of one period starts the next, which lies close by. The
    // tasks share nothing, so any number of threads gives the same bounds.
    const std::size_t tasks = 2 * static_cast<std::size_t>(s.K);
    const unsigned threads = parallelFitsWithinBudget(s, estimator.objective().N(), 0, numerics::workerThreads());
    // Long extrapolations take a while: the bounds found so far, of 2 K J, go to the call's
    // monitor as they come.
    std::atomic<std::uint64_t> found{0};
    const std::uint64_t total = tasks * J;
    const auto memory = static_cast<int>(s.m);
    numerics::parallelFor(
        tasks,
        [&](std::size_t task) {
            const auto k = static_cast<std::uint32_t>(task / 2);
            const double sign = task % 2 == 0 ? -1.0 : 1.0;
            CSMEstimator local(estimator.series(), estimator.params(), estimator.kernel());
            const std::vector<double>& lower = local.lowerBounds();
            const std::vector<double>& upper = local.upperBounds();
            // The inner runs: the global fit's local method for the size, bounded.
            nlopt::opt inner(P <= kDenseLocalParameters ? nlopt::LD_SLSQP : nlopt::LD_LBFGS, static_cast<unsigned>(P));
            inner.set_lower_bounds(lower);
            inner.set_upper_bounds(upper);
            inner.set_ftol_rel(kProfileInnerTolerance);
            inner.set_xtol_rel(kProfileInnerTolerance);
            inner.set_maxeval(kProfileEvaluations);
            const nlopt::algorithm polishMethod = P <= kDensePolishParameters ? nlopt::LD_SLSQP : nlopt::LD_MMA;
            nlopt::opt polish(polishMethod, static_cast<unsigned>(P));
            polish.set_lower_bounds(lower);
            polish.set_upper_bounds(upper);
            polish.set_ftol_rel(kPolishTolerance);
            polish.set_xtol_rel(kPolishTolerance);
            polish.set_maxeval(kPolishEvaluations);
            nlopt::opt beyond(polishMethod, static_cast<unsigned>(P));
            beyond.set_lower_bounds(lower);
            beyond.set_upper_bounds(upper);
            beyond.set_ftol_rel(kBeyondTolerance);
            beyond.set_maxeval(kPolishEvaluations);
            std::vector<double> edge(theta.begin(), theta.end());
            double lastLambda = 0.0;
            double lastModelled = 1.0;
            for (std::size_t t = 0; t < J; ++t) {
                const double threshold = thresholds[t];
                const double limit = fHat + threshold;
                const double estimate = sign * shareAt(s, theta, t, k, {});
                Run run{&local,
                        &s,
                        t,
                        k,
                        sign,
                        limit,
                        0.0,
                        estimate,
                        std::vector<double>(P),
                        std::vector<double>(theta.begin(), theta.end()),
                        limit - kPolishMargin * std::max(1.0, limit)};
                // The alternatives inside the region.
                for (std::size_t i = 0; i < alternatives.size(); ++i) {
                    if (!(alternativeValues[i] <= limit)) {
                        continue;
                    }
                    const double q = sign * shareAt(s, alternatives[i], t, k, {});
                    if (q > run.best) {
                        run.best = q;
                        run.bestTheta = alternatives[i];
                    }
                }
                // The region's edge in this direction maximises sign q - mu f; the points
                // argmin f - lambda sign q trace it as lambda grows, with f rising from the
                // best fit. The quadratic model puts the edge at lambda0, where
                // sqrt(2 (f - fHat)) grows about linearly in lambda: secant steps on that.
                // The weight that reached the last period's edge, scaled as the quadratic
                // model scales it from one period to the next; the model's own at first.
                const double variance = variances[k + s.K * t];
                const double modelled = variance > 0.0 ? std::sqrt(2.0 * threshold / variance) : 1.0;
                run.lambda = lastLambda > 0.0 ? lastLambda * modelled / lastModelled : modelled;
                lastModelled = modelled;
                const double target = std::sqrt(2.0 * threshold);
                double previousLambda = 0.0;
                double previousRise = 0.0;
                std::vector<double> start = edge;
                inner.set_min_objective(lagrangian, &run);
                for (int step = 0; step < kProfileSteps; ++step) {
                    std::vector<double> x = start;
                    double value = 0.0;
                    try {
                        inner.optimize(x, value);
                    } catch (const std::exception&) {
                        // NLopt gave up (roundoff, a failed line search, an evaluation that
                        // threw): the points it evaluated inside the region still count. A
                        // cancellation is asked for again below.
                    }
                    numerics::checkpoint();
                    const double f = local.objective().evaluate(x, {});
                    if (!std::isfinite(f)) {
                        break;
                    }
                    const double rise = std::sqrt(2.0 * std::max(0.0, f - fHat));
                    if (f <= limit) {
                        start = x;  // warm start from inside
                        edge = x;
                    }
                    // Done at a point inside the region close to its edge; one just outside
                    // counts nothing, so the weight comes down a little more.
                    if (f <= limit && rise >= (1.0 - kProfileRiseTolerance) * target) {
                        lastLambda = run.lambda;
                        break;
                    }
                    double next = rise > 0.0 ? run.lambda * target / rise : 4.0 * run.lambda;
                    if (rise != previousRise && step > 0) {
                        next = run.lambda + (target - rise) * (run.lambda - previousLambda) / (rise - previousRise);
                    }
                    previousLambda = run.lambda;
                    previousRise = rise;
                    // Keep the weight positive and its change within a factor of 4.
                    run.lambda = std::clamp(next, 0.25 * run.lambda, 4.0 * run.lambda);
                }
                polishBound(polish, run);
                lookBeyond(beyond, polish, run, theta, estimate);
                edge = run.bestTheta;
                if (reportsProgress) {
                    numerics::reportProgress({"bounds", memory, ++found, total});
                }
                if (boundFound) {
                    boundFound();
                }
                const auto row = static_cast<Eigen::Index>(k);
                const auto column = static_cast<Eigen::Index>(t);
                (sign > 0 ? U(row, column) : L(row, column)) = sign * run.best;
            }
        },
        {}, threads);
}

}  // namespace calyndra::csm
