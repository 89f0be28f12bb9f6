// The confidence level of the bounds when the caller gives none, in one place for the
// worksheet functions' reader, the fitting pipelines and the command-line tool.
#pragma once

namespace calyndra::numerics {

// 95%: the level the worksheet functions document for an omitted confLevel.
inline constexpr double kDefaultConfidenceLevel = 0.95;

}  // namespace calyndra::numerics
