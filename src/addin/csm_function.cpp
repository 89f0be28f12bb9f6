#include "addin/csm_function.hpp"

#include "addin/readers.hpp"
#include "addin/result_table.hpp"
#include "addin/survey_input.hpp"
#include "addin/worksheet_error.hpp"
#include "csm/bounds.hpp"
#include "csm/csm_params.hpp"
#include "csm/estimator.hpp"
#include "csm/extrapolation.hpp"
#include "csm/state_space.hpp"
#include "data/bootstrap.hpp"
#include "numerics/check.hpp"
#include "numerics/parallel_for.hpp"
#include "numerics/utils.hpp"
#include "platform/host.hpp"

#include <boost/format.hpp>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

namespace calyndra::addin {

using numerics::DataException;
using platform::XlfOper;

namespace {

// Every call's bootstrap starts from the same engine state, so that identical arguments
// give identical results.
constexpr data::BootstrapEngine::result_type kBootstrapSeed = 42;

// Memory for the bootstrap's replicate extrapolations, which are all kept until the
// bounds are formed: half a gigabyte, the share of a 32-bit spreadsheet process that the
// Markov model's other working memory is also held to.
constexpr std::uint64_t kReplicateBudgetBytes = std::uint64_t{512} << 20;

// Step 10: a K x T element count that overflows a signed 64-bit integer is a failed
// allocation, as it would be in the matrices themselves (extrapT = -1 reads as 2^64 - 1).
// Below that, periods that the worksheet cannot show are refused before any allocation or
// fit: the array has a size row, the first line (a label row and max(1, K) rows of the
// transition matrix), the second line's label row, then one row per period.
void checkResultSize(std::uint64_t K, std::uint64_t T) {
    if (T > 0 && K > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) / T) {
        throw std::bad_alloc();
    }
    const std::uint64_t otherRows = 3 + std::max<std::uint64_t>(K, 1);
    const auto maxRows = static_cast<std::uint64_t>(platform::kMaxArrayRows);
    if (T > maxRows - otherRows) {
        throw DataException((boost::format("Cannot show %d extrapolation periods: the result would have more than "
                                           "the worksheet's %d rows") %
                             T % maxRows)
                                .str());
    }
}

// The n replicates of K x T reals that the bootstrap keeps (checked after checkResultSize,
// so the product cannot overflow).
void checkReplicateStore(std::uint64_t n, std::uint64_t K, std::uint64_t T) {
    const std::uint64_t bytes = n * (sizeof(Eigen::MatrixXd) + K * T * sizeof(double));
    if (bytes > kReplicateBudgetBytes) {
        throw DataException((boost::format("%d bootstrapping iterations over %d periods need more memory than the "
                                           "add-in can use; ask for fewer iterations or periods") %
                             n % T)
                                .str());
    }
}

// t0, t0 + 1, ..., t0 + T - 1 with t0 the first time truncated toward zero; all of them
// must be 32-bit integers.
std::vector<std::int32_t> extrapolationTimes(double firstTime, std::uint64_t T) {
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    const double t0 = std::trunc(firstTime);
    const double last = T == 0 ? t0 : t0 + static_cast<double>(T - 1);
    if (!(t0 >= kLowest && last <= kHighest)) {
        throw DataException((boost::format("Extrapolation times from %.15g to %.15g do not fit the worksheet's "
                                           "integers (%.15g to %.15g)") %
                             t0 % last % kLowest % kHighest)
                                .str());
    }
    std::vector<std::int32_t> years(static_cast<std::size_t>(T));
    const auto first = static_cast<std::int32_t>(t0);
    for (std::size_t j = 0; j < years.size(); ++j) {
        years[j] = first + static_cast<std::int32_t>(j);
    }
    return years;
}

// One fit as the user chose: MMA from no starting matrix, or SLSQP from the model's
// guessed matrix (which M holds until the result overwrites it). Returns the fit error.
double fit(csm::CSMEstimator& estimator, bool useMMA, Eigen::MatrixXd& M, Eigen::VectorXd& pi) {
    if (useMMA) {
        return estimator.estimateWithoutGuess(M, pi);
    }
    estimator.defaultGuess(M);
    return estimator.estimate(M, pi, M);
}

}  // namespace

XlfOper xlCSM(const XlfOper& times, const XlfOper& probabilities, const XlfOper& nbrSurveys, const XlfOper& extrapT,
              const XlfOper& confLevel, const XlfOper& memory, const XlfOper& bootstrIters, const XlfOper& useMMA) {
    return xlCSMOnKernel(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA,
                         csm::ObjectiveKernel::Fast);
}

XlfOper xlCSMOnKernel(const XlfOper& times, const XlfOper& probabilities, const XlfOper& nbrSurveys,
                      const XlfOper& extrapT, const XlfOper& confLevel, const XlfOper& memory,
                      const XlfOper& bootstrIters, const XlfOper& useMMA, csm::ObjectiveKernel kernel) {
    if (platform::calledByFunctionWizard()) {
        return XlfOper::text("Cross-sectional Markov Model");
    }
    return guardWorksheetCall([&]() -> XlfOper {
        const data::SurveySeries series = readSurveySeries(times, probabilities, nbrSurveys);
        const double level = readConfidenceLevel(confLevel);
        const std::uint64_t K = series.dimension();
        const std::uint64_t T = readCount(extrapT);
        const std::int32_t m = readInt(memory);
        if (m < 0) {
            return XlfOper::text("Memory length cannot be negative");
        }
        const std::int32_t n = readInt(bootstrIters);
        if (n < 0) {
            return XlfOper::text("Number of bootstrapping iterations cannot be negative");
        }
        const bool mma = readBool(useMMA);
        const auto K32 = numerics::Utils::safe_cast<std::uint32_t>(K);
        const auto m32 = static_cast<std::uint32_t>(m);
        const csm::CSMParams params(m32, 1.0, K32, 0.0);

        checkResultSize(K, T);
        const auto rows = static_cast<Eigen::Index>(K);
        const auto periods = static_cast<Eigen::Index>(T);
        Eigen::MatrixXd P(rows, periods);
        Eigen::MatrixXd L(rows, periods);
        Eigen::MatrixXd U(rows, periods);
        const std::uint32_t D = params.extendedDimension();
        Eigen::MatrixXd M(D, D);
        Eigen::VectorXd pi(D);
        if (n > 0) {
            // Before the main fit, so that a count the resampler refuses fails at once.
            data::checkBootstrapSurveyCounts(series);
            checkReplicateStore(static_cast<std::uint64_t>(n), K, T);
        }

        csm::CSMEstimator estimator(series, params, kernel);
        const std::vector<std::int32_t> years = extrapolationTimes(series.times[0], T);
        const double fitError = fit(estimator, mma, M, pi);

        if (n == 0) {
            Eigen::MatrixXd covariance;
            csm::analyticBounds(estimator, M, pi, level, covariance, P, L, U);
        } else {
            csm::extrapolate(M, pi, P);
            data::BootstrapEngine engine(kBootstrapSeed);
            const auto iterations = static_cast<std::size_t>(n);
            std::vector<Eigen::MatrixXd> replicates(iterations, Eigen::MatrixXd(rows, periods));
            // Resamples are drawn from the one engine in iteration order, a batch at a time;
            // the fits of a batch are independent and run on all cores. Each replicate
            // depends only on its resample, so any number of threads gives the same array.
            const std::size_t batchSize = 16 * std::size_t{numerics::workerThreads()};
            std::vector<data::SurveySeries> resamples;
            for (std::size_t first = 0; first < iterations; first += batchSize) {
                const std::size_t count = std::min(batchSize, iterations - first);
                resamples.clear();
                for (std::size_t i = 0; i < count; ++i) {
                    resamples.push_back(data::bootstrapResample(engine, series));
                }
                numerics::parallelFor(
                    count,
                    [&](std::size_t i) {
                        csm::CSMEstimator replicateEstimator(resamples[i], params, kernel);
                        Eigen::MatrixXd replicateM(D, D);
                        Eigen::VectorXd replicatePi(D);
                        fit(replicateEstimator, mma, replicateM, replicatePi);
                        csm::extrapolate(replicateM, replicatePi, replicates[first + i]);
                    },
                    [&](std::size_t done) {
                        if (platform::Host* host = platform::currentHost()) {
                            host->reportProgress(first + done, iterations);
                        }
                    });
            }
            csm::bootstrapBounds(level, P, replicates, L, U);
        }

        const Eigen::MatrixXd C = csm::compactTransitionMatrix(M, K32, m32);
        P.transposeInPlace();
        L.transposeInPlace();
        U.transposeInPlace();

        ResultTable table;
        table.appendBlock(scalarBlock("Fit Error", fitError));
        table.appendBlock(matrixBlock("Initial State", pi.transpose()));
        table.appendBlock(matrixBlock("Transition Matrix", C));
        table.newLine();
        table.appendBlock(integerColumnBlock("Extrapolation Times", years));
        table.appendBlock(matrixBlock("Extrapolated Probabilities", P));
        table.appendBlock(matrixBlock("Lower Bounds", L));
        table.appendBlock(matrixBlock("Upper Bounds", U));
        return toWorksheetArray(table);
    });
}

}  // namespace calyndra::addin
