// Standard error as the tool shares it between log records, the platform's diagnostics
// and the bootstrap progress line, which is rewritten in place on a terminal only.
#pragma once

#include <boost/shared_ptr.hpp>

#include <cstdint>
#include <iosfwd>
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

    // "calyndra: <what> <done>/<total> [####....]" on one line, redrawn at every call and
    // ended when done reaches total. Nothing when standard error is not a terminal.
    void showProgress(std::string_view what, std::uint64_t done, std::uint64_t total);

private:
    std::ostream& err_;
    bool terminal_;
    bool progressOpen_ = false;
    std::string progressText_;
};

// Sends the Boost.Log trivial logger's records to the console as "calyndra: <severity>:
// <message>": warnings and above, or every record when `verbose`. Undone on destruction.
class ConsoleLogging {
public:
    ConsoleLogging(Console& console, bool verbose);
    ~ConsoleLogging();
    ConsoleLogging(const ConsoleLogging&) = delete;
    ConsoleLogging& operator=(const ConsoleLogging&) = delete;

private:
    boost::shared_ptr<void> sink_;
};

}  // namespace calyndra::cli
