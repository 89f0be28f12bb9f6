// The readable reports of `calyndra csm` and `calyndra mlr`: what was fitted to which
// data, the fitted parameters and the extrapolated shares with their bounds, with the
// category names from the data file as headings.
#pragma once

#include "input/observations.hpp"
#include "report/result_layout.hpp"

#include "csm/global_fit.hpp"
#include "numerics/confidence_level.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

namespace calyndra::cli {

struct CsmSettings {
    std::string source;  // the data file as named on the command line
    double confLevel = numerics::kDefaultConfidenceLevel;
    std::int64_t memory = 0;
    std::int64_t bootstrapIterations = 0;
    bool useMma = true;
    bool deltaBounds = false;  // --bounds delta: the global fit's bounds by the delta method
    // The global fit's diagnostics and the seed of its random starts; empty for the staged
    // fit alone (vantorelCSM), whose report says nothing of starts.
    std::optional<csm::GlobalFitDiagnostics> global;
    std::uint64_t seed = 0;
};

struct MlrSettings {
    std::string source;
    double confLevel = numerics::kDefaultConfidenceLevel;
};

// "Observations: 15 from 2005 to 2020" and "Categories: owner, renter, family".
void writeDataSummary(std::ostream& out, const ObservationTable& data);

void writeCsmReport(std::ostream& out, const ObservationTable& data, const CsmSettings& settings,
                    const CsmResult& result);
void writeMlrReport(std::ostream& out, const ObservationTable& data, const MlrSettings& settings,
                    const MlrResult& result);

// The largest spread of the transition entries between the starts that reached the best
// fit above which the report says the data leave the matrix open: at 0.05 two such starts
// differ by five percentage points in some transition, well beyond what the optimizer's
// tolerances leave between two runs into one optimum.
inline constexpr double kOpenMatrixSpread = 0.05;

// The largest difference of an extrapolated share between the best fit and the fits the
// data cannot tell from it above which the report says they extrapolate differently: one
// percentage point, well beyond what the optimizer's tolerances leave, well below a survey's
// own noise.
inline constexpr double kDistinctExtrapolation = 0.01;

// "north>south" for memory 1: the base states of extended state e, oldest first, with
// e's least significant base-K digit the current state.
std::string extendedStateName(const ObservationTable& data, std::uint64_t e, std::int64_t memory);

}  // namespace calyndra::cli
