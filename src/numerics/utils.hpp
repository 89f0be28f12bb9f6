// Utils::safe_cast: range-checked narrowing of numbers. A value that does not fit the
// target type raises std::out_of_range (an internal error, never an input error).
#pragma once

#include "numerics/check.hpp"

#include <boost/numeric/conversion/cast.hpp>
#include <boost/type_index.hpp>

#include <stdexcept>

namespace calyndra::numerics::Utils {

template <typename To, typename From>
To safe_cast(From value) {
    try {
        return boost::numeric_cast<To>(value);
    } catch (const boost::numeric::bad_numeric_cast& e) {
        throwFormatted<std::out_of_range>("Utils: safe_cast of %s from type %s to %s failed due to: %s", value,
                                          boost::typeindex::type_id<From>().pretty_name(),
                                          boost::typeindex::type_id<To>().pretty_name(), e.what());
    }
}

}  // namespace calyndra::numerics::Utils
