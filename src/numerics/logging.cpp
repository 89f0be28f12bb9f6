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

void writeLogRecord(LogSeverity severity, const std::string& text) noexcept {
    try {
        switch (severity) {
            case LogSeverity::trace: BOOST_LOG_TRIVIAL(trace) << text; break;
            case LogSeverity::debug: BOOST_LOG_TRIVIAL(debug) << text; break;
            case LogSeverity::info: BOOST_LOG_TRIVIAL(info) << text; break;
            case LogSeverity::warning: BOOST_LOG_TRIVIAL(warning) << text; break;
            case LogSeverity::error: BOOST_LOG_TRIVIAL(error) << text; break;
            case LogSeverity::fatal: BOOST_LOG_TRIVIAL(fatal) << text; break;
        }
    } catch (...) {
        // A sink that fails loses its record, never the computation.
    }
}

#endif

}  // namespace calyndra::numerics
