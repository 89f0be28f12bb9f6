// The observations the worksheet-call benchmarks pass: K = 3 categories over 15 years of a
// chain that mostly stays put and starts far from its stationary distribution, 100 surveys
// a year from 2000 on.
#pragma once

#include "platform/xlf_oper.hpp"

#include <Eigen/Dense>

#include <cmath>

namespace calyndra::bench {

inline constexpr int kYears = 15;
inline constexpr int kCategories = 3;

// The chain's shares; rounded, to whole percent as surveys publish them, the last category
// taking what the others leave (no chain then fits them exactly).
inline platform::XlfOper sharesRange(bool rounded = false) {
    const Eigen::Matrix3d chain = (Eigen::Matrix3d() << 0.80, 0.15, 0.05,  //
                                   0.15, 0.70, 0.15,                       //
                                   0.05, 0.15, 0.80)
                                      .finished();
    Eigen::Vector3d p(0.7, 0.2, 0.1);
    platform::XlfOper range = platform::XlfOper::array(kYears, kCategories);
    for (int t = 0; t < kYears; ++t) {
        Eigen::Vector3d shown = p;
        if (rounded) {
            shown[0] = std::round(100.0 * p[0]) / 100.0;
            shown[1] = std::round(100.0 * p[1]) / 100.0;
            shown[2] = 1.0 - shown[0] - shown[1];
        }
        for (int k = 0; k < kCategories; ++k) {
            range.set(t, k, platform::XlfOper::number(shown[k]));
        }
        p = chain * p;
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
