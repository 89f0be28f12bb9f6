// The observations the worksheet-call benchmarks pass: K = 3 categories over 15 years of
// the slow chain of support/manufactured_chain.hpp (it mostly stays put and starts far
// from its stationary distribution), 100 surveys a year from 2000 on.
#pragma once

#include "platform/xlf_oper.hpp"
#include "support/manufactured_chain.hpp"

#include <Eigen/Dense>

namespace calyndra::bench {

inline constexpr int kYears = 15;
inline constexpr int kCategories = 3;

// The chain's shares; rounded, to whole percent as surveys publish them, the last category
// taking what the others leave (no chain then fits them exactly).
inline platform::XlfOper sharesRange(bool rounded = false) {
    Eigen::MatrixXd shares = test_support::slowChainShares(kYears);
    if (rounded) {
        shares = test_support::roundedToPercent(shares);
    }
    platform::XlfOper range = platform::XlfOper::array(kYears, kCategories);
    for (int t = 0; t < kYears; ++t) {
        for (int k = 0; k < kCategories; ++k) {
            range.set(t, k, platform::XlfOper::number(shares(t, k)));
        }
    }
    return range;
}

inline platform::XlfOper timesRange() {
    platform::XlfOper range = platform::XlfOper::array(kYears, 1);
    for (int t = 0; t < kYears; ++t) {
        range.set(t, 0, platform::XlfOper::number(2000 + t));
    }
    return range;
}

inline platform::XlfOper surveysRange() {
    platform::XlfOper range = platform::XlfOper::array(kYears, 1);
    for (int t = 0; t < kYears; ++t) {
        range.set(t, 0, platform::XlfOper::number(100));
    }
    return range;
}

}  // namespace calyndra::bench
