// LogCapture: records every Boost.Log record (severity and text) written while it lives,
// so that tests can check the log lines of the code under test.
#pragma once

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions/message.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <ostream>
#include <string>
#include <vector>

namespace calyndra::test_support {

struct LogRecord {
    boost::log::trivial::severity_level severity;
    std::string message;

    bool operator==(const LogRecord&) const = default;
};

// For readable gtest failures: "warning: CSM optimization ended with status: XTOL_REACHED".
inline std::ostream& operator<<(std::ostream& os, const LogRecord& record) {
    return os << record.severity << ": " << record.message;
}

// Adds a sink to the logging core on construction and removes it on destruction. While a
// sink is installed, Boost.Log's default console output is off, so captured records are
// not printed. Not for nesting: two live captures would both receive every record.
class LogCapture {
public:
    LogCapture() : sink_(boost::make_shared<Sink>()) { boost::log::core::get()->add_sink(sink_); }
    ~LogCapture() {
        boost::log::core::get()->remove_sink(sink_);
        sink_->flush();
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // The records captured so far, oldest first.
    std::vector<LogRecord> records() const { return sink_->locked_backend()->records; }

    void clear() { sink_->locked_backend()->records.clear(); }

private:
    class Backend : public boost::log::sinks::basic_sink_backend<boost::log::sinks::synchronized_feeding> {
    public:
        void consume(const boost::log::record_view& record) {
            const auto severity = boost::log::extract<boost::log::trivial::severity_level>("Severity", record);
            const auto message = record[boost::log::expressions::smessage];
            // A record without severity (not from the trivial logger) counts as info.
            records.push_back({severity ? *severity : boost::log::trivial::info, message ? *message : std::string()});
        }

        std::vector<LogRecord> records;
    };
    using Sink = boost::log::sinks::synchronous_sink<Backend>;

    boost::shared_ptr<Sink> sink_;
};

}  // namespace calyndra::test_support
