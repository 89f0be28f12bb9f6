// calyndra csm --check-bounds N: how often the command's own bounds hold the truth on data
// like the user's. N series are drawn from the fitted chain with the user's years and survey
// counts, each is refitted exactly as the command fitted (calibration/study.hpp), and the
// bounds at the command's level are scored against the fitted path.
#pragma once

#include "input/observations.hpp"
#include "report/report.hpp"
#include "report/result_layout.hpp"

#include "calibration/coverage.hpp"

#include <cstdint>
#include <iosfwd>

namespace calyndra::cli {

// Most series --check-bounds takes.
inline constexpr double kMaxCheckSeries = 10000;

// Runs the check with progress on the console; CancelledError passes through.
calibration::Coverage checkBounds(const ObservationTable& data, const CsmSettings& settings, const CsmResult& fit,
                                  std::uint32_t starts, std::uint64_t series);

// "The 95% bounds held the simulated truth in 94.3% of fitted years and 93.1% five years
// ahead (200 series)", then the rate at each horizon; at memory 1 or more, how far the check
// read below the bounds' coverage of a known truth.
void writeBoundsCheck(std::ostream& out, double confLevel, std::uint32_t memory, const calibration::Coverage& coverage);

}  // namespace calyndra::cli
