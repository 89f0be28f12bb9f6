// Log records go through one small interface: CALYNDRA_LOG(severity) << ... writes one
// record when the statement ends. On Linux the record goes to the Boost.Log trivial
// logger (severities trace ... fatal), whose sinks and filters the front end configures;
// the library sets none. The Windows add-in, which cannot link Boost.Log, writes
// "<severity>: <text>" lines to the standard error stream instead.
// Elapsed times are measured with the C library's processor clock, in milliseconds.
#pragma once

#include <ctime>
#include <sstream>
#include <string>

namespace calyndra::numerics {

enum class LogSeverity { trace, debug, info, warning, error, fatal };

// Writes one finished record to the backend. Never throws: logging must not end a call.
void writeLogRecord(LogSeverity severity, const std::string& text) noexcept;

// One record being composed; it is written when the object is destroyed.
class LogRecordBuilder {
public:
    explicit LogRecordBuilder(LogSeverity severity) : severity_(severity) {}
    ~LogRecordBuilder() { writeLogRecord(severity_, stream_.str()); }
    LogRecordBuilder(const LogRecordBuilder&) = delete;
    LogRecordBuilder& operator=(const LogRecordBuilder&) = delete;

    template <typename T>
    LogRecordBuilder& operator<<(const T& value) {
        stream_ << value;
        return *this;
    }

private:
    LogSeverity severity_;
    std::ostringstream stream_;
};

// Milliseconds of processor time since `start` (a value of std::clock()).
inline double elapsedMilliseconds(std::clock_t start) {
    return 1000.0 * static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
}

}  // namespace calyndra::numerics

#define CALYNDRA_LOG(severity) ::calyndra::numerics::LogRecordBuilder(::calyndra::numerics::LogSeverity::severity)
