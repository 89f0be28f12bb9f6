#include "numerics/logging.hpp"

#if defined(_WIN32)
#include <cstdio>
#else
#include <boost/log/trivial.hpp>
#endif

namespace calyndra::numerics {

#if defined(_WIN32)

void writeLogRecord(LogSeverity severity, const std::string& text) noexcept {
    static constexpr const char* kNames[] = {"trace", "debug", "info", "warning", "error", "fatal"};
    std::fprintf(stderr, "%s: %s\n", kNames[static_cast<int>(severity)], text.c_str());
}

#else

// Our severities are Boost's, in the same order, so the value carries over as it is.
static_assert(static_cast<int>(LogSeverity::trace) == boost::log::trivial::trace &&
              static_cast<int>(LogSeverity::fatal) == boost::log::trivial::fatal);

void writeLogRecord(LogSeverity severity, const std::string& text) noexcept {
    try {
        BOOST_LOG_SEV(boost::log::trivial::logger::get(), static_cast<boost::log::trivial::severity_level>(severity))
            << text;
    } catch (...) {
        // A sink that fails loses its record, never the computation.
    }
}

#endif

}  // namespace calyndra::numerics
