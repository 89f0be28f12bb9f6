#include "addin/csm_function.hpp"

#include "addin/host_monitor.hpp"
#include "addin/readers.hpp"
#include "addin/result_table.hpp"
#include "addin/survey_input.hpp"
#include "csm/chain_model.hpp"
#include "csm/global_fit.hpp"
#include "numerics/check.hpp"
#include "numerics/utils.hpp"
#include "platform/host.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace calyndra::addin {

using numerics::DataException;
using platform::XlfOper;

namespace {

// A K x T element count that overflows a signed 64-bit integer is a failed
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
        numerics::throwFormatted<DataException>(
            "Cannot show %d extrapolation periods: the result would have more "
            "than the worksheet's %d rows",
            T, maxRows);
    }
}

// The years t0 ... t0 + T - 1 of the extrapolation, t0 the first time truncated toward zero,
// must be the worksheet's 32-bit integers.
void checkExtrapolationTimes(double firstTime, std::uint64_t T) {
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    const double t0 = std::trunc(firstTime);
    const double last = T == 0 ? t0 : t0 + static_cast<double>(T - 1);
    if (!(t0 >= kLowest && last <= kHighest)) {
        numerics::throwFormatted<DataException>(
            "Extrapolation times from %.15g to %.15g do not fit the "
            "worksheet's integers (%.15g to %.15g)",
            t0, last, kLowest, kHighest);
    }
}

// "Number of starts ..." for what a Starts argument cannot be: omitted gives the default,
// any other value must be a whole number from 1 to the cap (an error value or an empty cell
// fails in the conversion, as for every scalar argument).
std::uint32_t readStarts(const XlfOper& value) {
    const SheetValue v = toSheetValue(value);
    double starts = 0.0;
    switch (v.kind()) {
        case SheetValue::Kind::Empty: return csm::kDefaultStarts;
        case SheetValue::Kind::Integer: starts = std::get<std::int32_t>(v.payload()); break;
        case SheetValue::Kind::Real: starts = std::get<double>(v.payload()); break;
        default:
            numerics::throwFormatted<DataException>("Number of starts must be a number from 1 to %d", csm::kMaxStarts);
    }
    csm::checkStartCount(starts);
    return static_cast<std::uint32_t>(starts);
}

// The block that ends the global fit's first line: how many starts ran, how many reached
// the best value, and the KKT residual at the result.
CellBlock globalFitBlock(const csm::GlobalFitDiagnostics& d) {
    CellBlock block;
    block.rows.push_back(
        {SheetValue::text("Starts"), SheetValue::text("Reached Best"), SheetValue::text("KKT Residual")});
    block.rows.push_back({SheetValue::integer(static_cast<std::int32_t>(d.starts)),
                          SheetValue::integer(static_cast<std::int32_t>(d.reachedBest)),
                          SheetValue::real(d.kktResidual)});
    return block;
}

// The body both worksheet functions share: the staged fit without `starts`.
XlfOper csmCall(const XlfOper& times, const XlfOper& probabilities, const XlfOper& nbrSurveys, const XlfOper& extrapT,
                const XlfOper& confLevel, const XlfOper& memory, const XlfOper& bootstrIters, const XlfOper& useMMA,
                const XlfOper* starts, std::uint64_t seed, csm::ObjectiveKernel kernel, csm::ChainResult* record,
                const std::function<void()>& beforeFit = {},
                std::optional<csm::AnalyticInterval> analytic = std::nullopt) {
    const char* name = starts == nullptr ? "vantorelCSM" : "vantorelCSMGlobal";
    return monitoredWorksheetCall(name, [&]() -> XlfOper {
        data::SurveySeries series = readSurveySeries(times, probabilities, nbrSurveys);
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
        // Read with the other arguments, before any fit.
        const std::uint32_t startCount = starts == nullptr ? 0 : readStarts(*starts);
        const auto K32 = numerics::Utils::safe_cast<std::uint32_t>(K);

        csm::ChainFitOptions fitOptions;
        fitOptions.memory = static_cast<std::uint32_t>(m);
        fitOptions.useMMA = mma;
        fitOptions.kernel = kernel;
        if (starts != nullptr) {
            fitOptions.global.emplace();
            fitOptions.global->starts = startCount;
            fitOptions.global->seed = seed;
        }
        // The model's size before the result's, as the function has always refused them.
        fitOptions.check(K32);
        checkResultSize(K, T);
        csm::ChainBoundsOptions bounds;
        bounds.periods = T;
        bounds.confLevel = level;
        bounds.bootstrapIterations = static_cast<std::uint32_t>(n);
        bounds.analytic = analytic;
        csm::ChainProblem problem(std::move(series), fitOptions, std::span<const csm::ChainBoundsOptions>(&bounds, 1));
        checkExtrapolationTimes(problem.series().times[0], T);
        if (beforeFit) {
            beforeFit();
        }
        csm::ChainFit fit = csm::fitChain(std::move(problem));
        csm::ChainResult result = csm::chainResult(fit, csm::extrapolateChain(fit, bounds));

        csm::requireFiniteResult(result);
        std::vector<std::int32_t> years(static_cast<std::size_t>(result.years.size()));
        for (std::size_t j = 0; j < years.size(); ++j) {
            years[j] = static_cast<std::int32_t>(result.years[static_cast<Eigen::Index>(j)]);
        }

        ResultTable table;
        table.appendBlock(scalarBlock("Fit Error", result.fitError));
        table.appendBlock(matrixBlock("Initial State", result.initialDistribution.transpose()));
        table.appendBlock(matrixBlock("Transition Matrix", result.transitionMatrix));
        if (result.diagnostics) {
            table.appendBlock(globalFitBlock(*result.diagnostics));
        }
        table.newLine();
        table.appendBlock(integerColumnBlock("Extrapolation Times", years));
        table.appendBlock(matrixBlock("Extrapolated Probabilities", result.shares.transpose()));
        table.appendBlock(matrixBlock("Lower Bounds", result.lower.transpose()));
        table.appendBlock(matrixBlock("Upper Bounds", result.upper.transpose()));
        XlfOper array = toWorksheetArray(table);
        if (record != nullptr) {
            *record = std::move(result);
        }
        return array;
    });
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
    return csmCall(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA, nullptr, 0,
                   kernel, nullptr);
}

XlfOper xlCSMGlobal(const XlfOper& times, const XlfOper& probabilities, const XlfOper& nbrSurveys,
                    const XlfOper& extrapT, const XlfOper& confLevel, const XlfOper& memory,
                    const XlfOper& bootstrIters, const XlfOper& useMMA, const XlfOper& starts) {
    return xlCSMGlobalSeeded(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA, starts,
                             csm::kDefaultGlobalSeed);
}

XlfOper xlCSMGlobalSeeded(const XlfOper& times, const XlfOper& probabilities, const XlfOper& nbrSurveys,
                          const XlfOper& extrapT, const XlfOper& confLevel, const XlfOper& memory,
                          const XlfOper& bootstrIters, const XlfOper& useMMA, const XlfOper& starts, std::uint64_t seed,
                          csm::GlobalFitDiagnostics* details) {
    if (platform::calledByFunctionWizard()) {
        return XlfOper::text("Cross-sectional Markov Model, global fit");
    }
    csm::ChainResult record;
    XlfOper result = csmCall(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA,
                             &starts, seed, csm::ObjectiveKernel::Fast, details != nullptr ? &record : nullptr);
    if (details != nullptr && record.diagnostics) {
        *details = *record.diagnostics;
    }
    return result;
}

XlfOper csmWorksheetCall(const XlfOper& times, const XlfOper& probabilities, const XlfOper& nbrSurveys,
                         const XlfOper& extrapT, const XlfOper& confLevel, const XlfOper& memory,
                         const XlfOper& bootstrIters, const XlfOper& useMMA, const XlfOper* starts, std::uint64_t seed,
                         csm::ChainResult* record, const std::function<void()>& beforeFit,
                         std::optional<csm::AnalyticInterval> analytic) {
    return csmCall(times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA, starts, seed,
                   csm::ObjectiveKernel::Fast, record, beforeFit, analytic);
}

}  // namespace calyndra::addin
