// Standard error as the tool shares it: the progress line only on a terminal, log
// records that do not run into it, the severity filter of --verbose, and the optimizer's
// records summed up instead of printed one by one.
#include "run/console.hpp"
#include "run/optimizer_log.hpp"
#include "sheet/cli_host.hpp"

#include <boost/log/trivial.hpp>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace calyndra::cli {
namespace {

// The flag given to Console decides whether progress is drawn, since both halves write to a plain
// string stream. The second flag, on CliHost, is verbosity and stays false throughout.
TEST(ConsoleTest, ShowsProgressOnlyOnATerminal) {
    std::ostringstream file;
    Console redirected(file, false);
    CliHost host(redirected, false);
    host.showProgress("vantorelCSM: bootstrap, memory 1", 1, 2);
    host.endProgress();
    EXPECT_EQ(file.str(), "");

    // One line redrawn in place across stages, ended when the call ends.
    std::ostringstream terminal;
    Console console(terminal, true);
    CliHost terminalHost(console, false);
    // A total of 0 means the amount of work is unknown, so the expected text has neither a count
    // nor a bar for this stage.
    terminalHost.showProgress("vantorelCSM: fitting, memory 1", 0, 0);
    terminalHost.showProgress("vantorelCSM: bootstrap, memory 1", 1, 2);
    terminalHost.endProgress();
    // The second call finds no open progress line and must add nothing: the expected text ends in
    // a single newline.
    terminalHost.endProgress();
    // Each redraw returns to column 0 and erases to the end of the line, so a shorter text leaves
    // no remains of a longer one. The bar has 30 cells, and 1 of 2 fills 15 of them.
    EXPECT_EQ(terminal.str(),
              "\r\x1b[Kcalyndra: vantorelCSM: fitting, memory 1"
              "\r\x1b[Kcalyndra: vantorelCSM: bootstrap, memory 1 1/2 [###############...............]\n");
}

TEST(ConsoleTest, LinesGoAboveAnOpenProgressLine) {
    std::ostringstream terminal;
    Console console(terminal, true);
    console.showProgress("bootstrap", 1, 3);
    // With a progress line open, writeLine erases it, writes its own text with a newline, then
    // draws the same progress again below. The caller need not end or repeat the progress itself.
    console.writeLine("calyndra: warning: something");
    console.showProgress("bootstrap", 3, 3);
    console.endProgress();
    console.writeLine("after");
    const std::string oneThird = "calyndra: bootstrap 1/3 [##########....................]";
    // The redrawn progress has no erase sequence before it, because the newline has already put
    // the cursor on a fresh line. "after" comes out bare, since endProgress left nothing to erase
    // or redraw.
    EXPECT_EQ(terminal.str(), "\r\x1b[K" + oneThird + "\r\x1b[Kcalyndra: warning: something\n" + oneThird +
                                  "\r\x1b[Kcalyndra: bootstrap 3/3 [##############################]\nafter\n");
}

TEST(ConsoleTest, LogsWarningsByDefaultAndEverythingWhenVerbose) {
    for (const bool verbose : {false, true}) {
        std::ostringstream err;
        Console console(err, false);
        {
            // The log statements below do not name this object: Boost.Log's trivial logger is
            // global, and the output reaches the console only through what is set up here. The
            // inner block ends its life before the text is compared and before the console goes
            // away.
            const ConsoleLogging logging(console, verbose);
            BOOST_LOG_TRIVIAL(trace) << "fine detail";
            BOOST_LOG_TRIVIAL(warning) << "look here";
        }
        const std::string expected =
            verbose ? "calyndra: trace: fine detail\ncalyndra: warning: look here\n" : "calyndra: warning: look here\n";
        EXPECT_EQ(err.str(), expected) << "verbose " << verbose;
    }
}

TEST(ConsoleTest, CountsTheOptimizersRecordsAndSumsThemUpAtTheEndUnlessVerbose) {
    // Without verbose, the two start failures become one line with a count of 2 and the reason of
    // start 7, the first seen. The SLSQP reason is cut before ", returning MMA RESULT". The MLR
    // run converged, so it is neither printed nor listed among the CSM endings.
    const std::vector<std::string> records = {
        "CSM optimization ended with status: FTOL_REACHED",
        "CSM optimization ended with status: FTOL_REACHED",
        "CSM optimization ended with status: MAXEVAL_REACHED",
        "CSM roundoff limited with result: 4.25",
        "MLR optimization ended with status: XTOL_REACHED",
        "not an optimizer record",
        "CSM: SLSQP failed: CSM optimizer error: bad step in algorithm SLSQP, returning MMA RESULT w/error 3.5",
        "CSM: start 7 failed: CSM optimizer error: nan in algorithm SLSQP",
        "CSM: start 9 failed: later reason",
    };
    for (const bool verbose : {false, true}) {
        std::ostringstream err;
        Console console(err, false);
        {
            // The summary is written when this object is destroyed, so the check inside the block
            // sees only the unrelated record and the one after the block sees the whole text.
            const ConsoleLogging logging(console, verbose);
            for (const std::string& record : records) {
                BOOST_LOG_TRIVIAL(warning) << record;
            }
            // No CSM warning above has this status, so counting the record by mistake would show
            // up as an extra XTOL_REACHED entry in the summary.
            BOOST_LOG_TRIVIAL(info) << "CSM optimization ended with status: XTOL_REACHED";
            if (!verbose) {
                // Records that are not the optimizer's print at once; the summary waits.
                EXPECT_EQ(err.str(), "calyndra: warning: not an optimizer record\n");
            }
        }
        if (verbose) {
            std::string expected;
            for (const std::string& record : records) {
                expected += "calyndra: warning: " + record + "\n";
            }
            // The exact match also proves that verbose output has no summary after the records,
            // which would report them twice.
            EXPECT_EQ(err.str(), expected + "calyndra: info: CSM optimization ended with status: XTOL_REACHED\n");
            continue;
        }
        // Below the warning level, the filter drops the record before it can be counted.
        EXPECT_EQ(err.str(),
                  "calyndra: warning: not an optimizer record\n"
                  "calyndra: CSM optimizer runs by how they ended: 2 FTOL_REACHED, 1 MAXEVAL_REACHED, "
                  "1 ROUNDOFF_LIMITED (runs that end in plain SUCCESS log nothing and are not counted)\n"
                  "calyndra: warning: 1 run of the CSM optimizer stopped at the evaluation cap (MAXEVAL_REACHED); "
                  "its fit may fall short of the optimum\n"
                  "calyndra: warning: SLSQP failed 1 time and the fit kept the MMA result (first: CSM optimizer "
                  "error: bad step in algorithm SLSQP)\n"
                  "calyndra: warning: 2 random starts of the global fit failed and were skipped (first: CSM "
                  "optimizer error: nan in algorithm SLSQP)\n");
    }
}

TEST(ConsoleTest, TakesOnlyTheOptimizersRecordsForTheSummary) {
    struct Case {
        std::string message;
        // What absorb returns: true if the message was recognised and taken into the summary,
        // false if it is left for the caller to print.
        bool absorbed;
        bool said;  // the summary has a line for it
    };
    const std::vector<Case> cases = {
        // Runs that converged are counted, but a summary of them alone says nothing.
        {"CSM optimization ended with status: XTOL_REACHED", true, false},
        {"MLR optimization ended with status: FTOL_REACHED", true, false},
        {"MLR optimization ended with status: FAILURE", true, true},
        {"CSM roundoff limited with result: 1", true, true},
        {"CSM: SLSQP with initial guess failed, trying MMA: singular", true, true},
        {"CSM: SLSQP failed: x, returning MMA RESULT w/error 2", true, true},
        {"CSM: start 12 failed: why", true, true},
        // Near misses: another message that merely looks alike must still be printed.
        {"CSM optimization ended with status: ", false, false},
        {"some text optimization ended with status: FTOL_REACHED", false, false},
        {"CSM: SLSQP failed: no fallback named", false, false},
        {"CSM: start x failed: why", false, false},
        {"CSM: local fit from the staged fit failed: why", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        // A new summary for each case makes empty() and lines() depend on this one message.
        OptimizerLogSummary summary;
        EXPECT_EQ(summary.absorb(c.message), c.absorbed) << c.message;
        // empty() tells whether anything was absorbed, not whether there is something to report. A
        // lone XTOL_REACHED run leaves empty() false while lines() has no entries.
        EXPECT_EQ(summary.empty(), !c.absorbed) << c.message;
        EXPECT_EQ(summary.lines().empty(), !c.said) << c.message;
    }

    OptimizerLogSummary redone;
    redone.absorb("CSM: SLSQP with initial guess failed, trying MMA: singular");
    redone.absorb("CSM: SLSQP with initial guess failed, trying MMA: other");
    // Both failures are counted, but only the first reason, "singular", is kept. The lines come
    // without the "calyndra: " that starts them in the console output.
    EXPECT_EQ(redone.lines(), std::vector<std::string>{"warning: SLSQP from the guessed matrix failed 2 times and the "
                                                       "fit was redone from MMA (first: singular)"});
}

// Status text depends on the host's verbose flag alone: the console is not a terminal in either
// round, yet the verbose one prints the line.
TEST(ConsoleTest, StatusBarShowsOnlyWhenVerbose) {
    for (const bool verbose : {false, true}) {
        std::ostringstream err;
        Console console(err, false);
        CliHost host(console, verbose);
        host.setStatusBar("Registering library...");
        EXPECT_EQ(err.str(), verbose ? "calyndra: status: Registering library...\n" : "") << "verbose " << verbose;
    }
}

}  // namespace
}  // namespace calyndra::cli
