// A global fit of the slow chain's shares rounded to whole percents, which no chain fits
// exactly: a fit with some survey noise to bound, for tests of the bounds built on it.
#pragma once

#include "csm/chain_model.hpp"
#include "support/manufactured_chain.hpp"

#include <cstdint>

namespace calyndra::test_support {

// `years` yearly observations of `surveys` each; few starts, no progress.
inline csm::ChainFit roundedSlowChainFit(Eigen::Index years, double surveys, std::uint32_t starts = 5) {
    csm::ChainFitOptions options;
    options.global.emplace();
    options.global->starts = starts;
    options.reportsProgress = false;
    return csm::fitChain(yearlySeries(roundedToPercent(slowChainShares(years)), surveys), options);
}

}  // namespace calyndra::test_support
