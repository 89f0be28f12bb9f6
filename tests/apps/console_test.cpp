// Standard error as the tool shares it: the progress line only on a terminal, log
// records that do not run into it, and the severity filter of --verbose.
#include "cli_host.hpp"
#include "console.hpp"

#include <boost/log/trivial.hpp>
#include <gtest/gtest.h>

#include <sstream>

namespace calyndra::cli {
namespace {

TEST(ConsoleTest, ShowsProgressOnlyOnATerminal) {
    std::ostringstream file;
    Console redirected(file, false);
    CliHost host(redirected, false);
    host.reportProgress(1, 2);
    host.reportProgress(2, 2);
    EXPECT_EQ(file.str(), "");

    std::ostringstream terminal;
    Console console(terminal, true);
    CliHost terminalHost(console, false);
    terminalHost.reportProgress(1, 2);
    terminalHost.reportProgress(2, 2);
    EXPECT_EQ(terminal.str(),
              "\rcalyndra: bootstrap 1/2 [###############...............]"
              "\rcalyndra: bootstrap 2/2 [##############################]\n");
}

TEST(ConsoleTest, LinesGoAboveAnOpenProgressLine) {
    std::ostringstream terminal;
    Console console(terminal, true);
    console.showProgress("bootstrap", 1, 3);
    console.writeLine("calyndra: warning: something");
    console.showProgress("bootstrap", 3, 3);
    console.writeLine("after");
    const std::string oneThird = "calyndra: bootstrap 1/3 [##########....................]";
    EXPECT_EQ(terminal.str(), "\r" + oneThird + "\r\x1b[Kcalyndra: warning: something\n" + oneThird +
                                  "\rcalyndra: bootstrap 3/3 [##############################]\nafter\n");
}

TEST(ConsoleTest, LogsWarningsByDefaultAndEverythingWhenVerbose) {
    for (const bool verbose : {false, true}) {
        std::ostringstream err;
        Console console(err, false);
        {
            const ConsoleLogging logging(console, verbose);
            BOOST_LOG_TRIVIAL(trace) << "fine detail";
            BOOST_LOG_TRIVIAL(warning) << "look here";
        }
        const std::string expected =
            verbose ? "calyndra: trace: fine detail\ncalyndra: warning: look here\n" : "calyndra: warning: look here\n";
        EXPECT_EQ(err.str(), expected) << "verbose " << verbose;
    }
}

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
