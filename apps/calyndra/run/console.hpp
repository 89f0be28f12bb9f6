// Standard error as the tool shares it between log records, the platform's diagnostics
// and the progress line of a long call, which is rewritten in place on a terminal only.
#pragma once

#include "run/optimizer_log.hpp"

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

namespace calyndra::cli {

class Console {
public:
    // `isTerminal`: whether `err` shows on a terminal (isatty), the only place a progress
    // line that rewrites itself makes sense; elsewhere progress is not shown at all.
    Console(std::ostream& err, bool isTerminal) : err_(err), terminal_(isTerminal) {}

    // One whole line. On a terminal with a progress line showing, the line goes above it
    // and the progress line stays last.
    void writeLine(std::string_view line);

    // "calyndra: <what>" and, when total > 0, " <done>/<total> [####....]": one line,
    // erased and redrawn at every call and kept open until endProgress. Nothing when
    // standard error is not a terminal.
    void showProgress(std::string_view what, std::uint64_t done, std::uint64_t total);
    // Ends an open progress line, so that what follows starts on a line of its own.
    void endProgress();

private:
    std::ostream& err_;
    bool terminal_;
    bool progressOpen_ = false;
    std::string progressText_;
};

// Sends the Boost.Log trivial logger's records to the console as "calyndra: <severity>:
// <message>": every record when `verbose`; otherwise warnings and above, except that the
// optimizer's records of how its runs ended are only counted (OptimizerLogSummary) and
// summed up in a few lines when logging ends. Undone on destruction.
class ConsoleLogging {
public:
    ConsoleLogging(Console& console, bool verbose);
    // Removes the sink, then writes the summary of the optimizer's records, if any.
    ~ConsoleLogging();
    ConsoleLogging(const ConsoleLogging&) = delete;
    ConsoleLogging& operator=(const ConsoleLogging&) = delete;

private:
    Console& console_;
    boost::shared_ptr<void> sink_;
    // Shared with the sink's backend, which the sink's lock serialises; read once the sink is gone.
    std::shared_ptr<OptimizerLogSummary> summary_;
};

}  // namespace calyndra::cli
