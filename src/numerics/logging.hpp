// Logging goes through the Boost.Log trivial logger (severities trace ... fatal). The
// library configures no sink; front ends that want one set it up themselves.
// Elapsed times are measured with the C library's processor clock, in milliseconds.
#pragma once

#include <boost/log/trivial.hpp>

#include <ctime>

namespace calyndra::numerics {

// Milliseconds of processor time since `start` (a value of std::clock()).
inline double elapsedMilliseconds(std::clock_t start) {
    return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace calyndra::numerics
