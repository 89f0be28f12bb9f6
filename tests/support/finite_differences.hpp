// Central differences of a function of a parameter vector, and the check of exact
// derivatives against them, for the gradients and Hessians of the objectives (as Ceres'
// GradientChecker does for cost functions).
//
// For F from R^n to R^m (a value, m = 1, or a gradient, m = n) and steps h_i, column i of
// the differenced Jacobian is
//
//   J(:, i) = (F(x + h_i e_i) - F(x - h_i e_i)) / (2 h_i).
//
// Its error against the exact derivative has two parts (Nocedal and Wright, Numerical
// Optimization, section 8.1): truncation, h_i^2 |F'''| / 6, small against the derivative
// where F bends slowly on the scale of h_i; and rounding, the error of the two values of F
// divided by 2 h_i, which grows as h_i shrinks. So entry (r, i) passes when
//
//   |exact - J(r, i)| <= truncation * scale(r, i) + evaluation * max_r' |F_r'(x)| / h_i
//
// with `truncation` the truncation error relative to the derivative's size scale(r, i)
// (by default max(1, |J(r, i)|)) and `evaluation` the relative error of one value of F.
// Worked example: F(x) = x^3 at x = 1 with h = 1e-3 gives (1.003003001 - 0.997002999) /
// 0.002 = 3.000001, off the derivative 3 by the truncation h^2 F''' / 6 = 1e-6.
#pragma once

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <type_traits>
#include <utility>
#include <vector>

namespace calyndra::test_support {

// The two bounds of a comparison against central differences (see above).
struct DifferenceTolerance {
    double truncation;  // truncation error, relative to the size of the derivative
    double evaluation;  // relative rounding error of one value of F; 0 where truncation covers it
};

// h_i = relative |x_i|: each step scales with its coordinate, so that a positive
// coordinate stays positive however close to zero it is.
inline std::vector<double> relativeSteps(const std::vector<double>& x, double relative) {
    std::vector<double> steps(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        steps[i] = relative * std::abs(x[i]);
    }
    return steps;
}

// The same step h for each of n coordinates.
inline std::vector<double> equalSteps(std::size_t n, double h) { return std::vector<double>(n, h); }

// The differenced Jacobian at x with what its tolerance needs.
struct CentralDifferences {
    Eigen::MatrixXd jacobian;  // m x n: row r holds dF_r / dx_i in column i
    std::vector<double> x;
    std::vector<double> steps;
    double outputScale = 0.0;  // max_r |F_r(x)|, what the rounding of F is relative to
};

namespace detail {

template <class Function>
Eigen::VectorXd outputsOf(const Function& F, const std::vector<double>& x) {
    if constexpr (std::is_convertible_v<std::invoke_result_t<const Function&, const std::vector<double>&>, double>) {
        return Eigen::VectorXd::Constant(1, static_cast<double>(F(x)));
    } else {
        return F(x);
    }
}

}  // namespace detail

// The central differences of F at x, one step per coordinate. F takes the point as a
// std::vector<double> and returns a double (its value) or an Eigen::VectorXd (several
// outputs, such as a gradient); it is called 2n + 1 times.
template <class Function>
CentralDifferences centralDifferences(const Function& F, const std::vector<double>& x, std::vector<double> steps) {
    CentralDifferences d;
    const Eigen::VectorXd atX = detail::outputsOf(F, x);
    d.outputScale = atX.size() > 0 ? atX.cwiseAbs().maxCoeff() : 0.0;
    d.jacobian.resize(atX.size(), static_cast<Eigen::Index>(x.size()));
    std::vector<double> up = x, down = x;
    for (std::size_t i = 0; i < x.size(); ++i) {
        up[i] += steps[i];
        down[i] -= steps[i];
        d.jacobian.col(static_cast<Eigen::Index>(i)) =
            (detail::outputsOf(F, up) - detail::outputsOf(F, down)) / (2 * steps[i]);
        up[i] = x[i];
        down[i] = x[i];
    }
    d.x = x;
    d.steps = std::move(steps);
    return d;
}

// The default size of a derivative: the differenced value itself, but at least 1, so that
// the bound is absolute for derivatives near zero.
struct DifferencedScale {
    const CentralDifferences& d;
    double operator()(Eigen::Index r, Eigen::Index i) const { return std::max(1.0, std::abs(d.jacobian(r, i))); }
};

// Whether exact (m x n, laid out as d.jacobian) agrees with the differences within
// `tolerance`, entry by entry; scale(r, i) is the size of derivative (r, i) that the
// truncation bound is relative to. On failure the message gives the sizes and, for each
// entry out of tolerance (the first 20), its indices, both values and the bound.
template <class Scale>
::testing::AssertionResult matchesDifferences(const Eigen::Ref<const Eigen::MatrixXd>& exact,
                                              const CentralDifferences& d, const DifferenceTolerance& tolerance,
                                              const Scale& scale) {
    const Eigen::MatrixXd& J = d.jacobian;
    if (exact.rows() != J.rows() || exact.cols() != J.cols()) {
        return ::testing::AssertionFailure() << "exact derivatives are " << exact.rows() << " x " << exact.cols()
                                             << ", the differences " << J.rows() << " x " << J.cols();
    }
    constexpr int kListed = 20;
    std::ostringstream failures;
    failures.precision(17);
    int failed = 0;
    for (Eigen::Index i = 0; i < J.cols(); ++i) {
        const auto column = static_cast<std::size_t>(i);
        for (Eigen::Index r = 0; r < J.rows(); ++r) {
            const double bound =
                tolerance.truncation * scale(r, i) + tolerance.evaluation * d.outputScale / d.steps[column];
            const double error = std::abs(exact(r, i) - J(r, i));
            if (error <= bound) {
                continue;
            }
            if (failed++ < kListed) {
                failures << "\n  output " << r << ", coordinate " << i << " (x " << d.x[column] << ", step "
                         << d.steps[column] << "): exact " << exact(r, i) << ", differenced " << J(r, i)
                         << ", apart by " << error << " > " << bound;
            }
        }
    }
    if (failed == 0) {
        return ::testing::AssertionSuccess();
    }
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    result << failed << " of " << J.size() << " derivatives (" << J.rows() << " outputs x " << J.cols()
           << " coordinates) differ from central differences by more than the tolerance" << failures.str();
    if (failed > kListed) {
        result << "\n  and " << failed - kListed << " more";
    }
    return result;
}

inline ::testing::AssertionResult matchesDifferences(const Eigen::Ref<const Eigen::MatrixXd>& exact,
                                                     const CentralDifferences& d,
                                                     const DifferenceTolerance& tolerance) {
    return matchesDifferences(exact, d, tolerance, DifferencedScale{d});
}

// A gradient held as a vector, as the one-row Jacobian of a value.
inline Eigen::RowVectorXd asRow(const std::vector<double>& gradient) {
    return Eigen::Map<const Eigen::RowVectorXd>(gradient.data(), static_cast<Eigen::Index>(gradient.size()));
}

}  // namespace calyndra::test_support
