/*
 * Shares one error stream between whole lines and a progress line that is redrawn in place. Log
 * records pass from the Boost.Log core through a sink to a backend, which either hands them to the
 * optimizer's summary or writes them through the console. The console remembers whether a progress
 * line is open and what it says, so that a log line can be put above it. The summary is written
 * when the logging object is destroyed, so the console must outlive that object.
 */
#include "run/console.hpp"

#include <boost/log/attributes/value_extraction.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/trivial.hpp>
#include <boost/make_shared.hpp>

#include <ostream>
#include <sstream>
#include <string>
#include <utility>

namespace calyndra::cli {

namespace {

constexpr std::uint64_t kProgressBarWidth = 30;
// ANSI "erase to the end of the line", understood by every terminal emulator in use.
constexpr std::string_view kEraseLine = "\x1b[K";

namespace logging = boost::log;

// With synchronized_feeding the sink's frontend calls consume under a lock, so the backend needs
// none of its own for the summary.
class ConsoleBackend : public logging::sinks::basic_sink_backend<logging::sinks::synchronized_feeding> {
public:
    // `summary`: where the optimizer's records go instead of the console; null to print them.
    ConsoleBackend(Console& console, std::shared_ptr<OptimizerLogSummary> summary)
        : console_(console),
          summary_(std::move(summary)) {}

    void consume(const logging::record_view& record) {
        const auto severity = logging::extract<logging::trivial::severity_level>("Severity", record);
        const auto message = record[logging::expressions::smessage];
        const std::string text = message ? *message : std::string();
        // A record the summary absorbs is not printed now; with no summary, as in verbose mode,
        // each record that arrives is printed.
        if (summary_ && summary_->absorb(text)) {
            return;
        }
        std::ostringstream line;
        line << "calyndra: ";
        if (severity) {
            line << *severity << ": ";
        }
        line << text;
        console_.writeLine(line.str());
    }

private:
    Console& console_;
    std::shared_ptr<OptimizerLogSummary> summary_;
};

using ConsoleSink = logging::sinks::synchronous_sink<ConsoleBackend>;

}  // namespace

void Console::writeLine(std::string_view line) {
    if (progressOpen_) {
        // Erase the progress line, print above it, and draw it again below.
        err_ << "\r" << kEraseLine << line << '\n' << progressText_;
    } else {
        err_ << line << '\n';
    }
    err_.flush();
}

void Console::showProgress(std::string_view what, std::uint64_t done, std::uint64_t total) {
    if (!terminal_) {
        return;
    }
    progressText_ = "calyndra: " + std::string(what);
    if (total > 0) {
        // Capping at total keeps filled at 30 or below; otherwise the unsigned subtraction for the
        // dots would wrap around.
        const std::uint64_t shown = done < total ? done : total;
        // Multiplies before dividing, since shown / total in integers would be 0 until the end: 7
        // of 20 gives 7 * 30 / 20 = 10 filled cells.
        const std::uint64_t filled = shown * kProgressBarWidth / total;
        progressText_ += ' ' + std::to_string(shown) + '/' + std::to_string(total) + " [" + std::string(filled, '#') +
                         std::string(kProgressBarWidth - filled, '.') + ']';
    }
    err_ << '\r' << kEraseLine << progressText_;
    progressOpen_ = true;
    err_.flush();
}

// Does nothing when no line is open, so repeated calls add no blank lines.
void Console::endProgress() {
    if (progressOpen_) {
        err_ << '\n';
        err_.flush();
        progressOpen_ = false;
    }
}

ConsoleLogging::ConsoleLogging(Console& console, bool verbose)
    : console_(console),
      summary_(verbose ? nullptr : std::make_shared<OptimizerLogSummary>()) {
    auto sink = boost::make_shared<ConsoleSink>(boost::make_shared<ConsoleBackend>(console, summary_));
    if (!verbose) {
        // The filter runs before the backend, so the summary sees only records of warning severity
        // and above.
        sink->set_filter(logging::trivial::severity >= logging::trivial::warning);
    }
    logging::core::get()->add_sink(sink);
    // Kept as a pointer to void so that the header need not name the sink's type; the destructor
    // casts it back.
    sink_ = sink;
}

ConsoleLogging::~ConsoleLogging() {
    // The sink goes first: after that no new record is routed to the summary, and it can be read
    // here.
    logging::core::get()->remove_sink(boost::static_pointer_cast<ConsoleSink>(sink_));
    if (summary_) {
        // An exception leaving a destructor would end the program, so composing and writing the
        // lines must not let one out.
        try {
            for (const std::string& line : summary_->lines()) {
                console_.writeLine("calyndra: " + line);
            }
        } catch (...) {
            // A summary that cannot be composed is lost; the command's result is not.
        }
    }
}

}  // namespace calyndra::cli
