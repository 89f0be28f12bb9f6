// pseudoInverse on matrices shaped like the CSM Hessians: symmetric, positive semi-definite
// and singular, P x P with P = K^(m+1) (K+1). 12 is K = 3 without memory (or K = 2 with
// memory 1), 36 is K = 3 with memory 1, 108 K = 3 with memory 2, 320 K = 4 with memory 2.
// The cost is the full Jacobi SVD, cubic in P.
#include "numerics/pseudo_inverse.hpp"

#include <benchmark/benchmark.h>

#include <random>

namespace {

// B B^T with B of P x (P - P/4) columns: a quarter of the singular values are zero, as the
// sum-to-one directions of the CSM parameter groups make them.
Eigen::MatrixXd singularHessian(Eigen::Index p) {
    std::mt19937 engine(12345);
    std::normal_distribution<double> normal(0.0, 1.0);
    Eigen::MatrixXd b(p, p - p / 4);
    for (Eigen::Index j = 0; j < b.cols(); ++j) {
        for (Eigen::Index i = 0; i < p; ++i) {
            b(i, j) = normal(engine);
        }
    }
    return b * b.transpose();
}

void BM_PseudoInverse(benchmark::State& state) {
    const Eigen::MatrixXd hessian = singularHessian(state.range(0));
    Eigen::MatrixXd covariance;
    for (auto _ : state) {
        calyndra::numerics::pseudoInverse(hessian, 1e-12, covariance);
        benchmark::DoNotOptimize(covariance.data());
        benchmark::ClobberMemory();
    }
    state.SetComplexityN(state.range(0));
}

BENCHMARK(BM_PseudoInverse)->Arg(12)->Arg(36)->Arg(108)->Arg(320)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
