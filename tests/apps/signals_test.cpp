// The tool's signal handling, in children of the test (death tests): what each signal does
// to the temporary files in flight and to the process.
#include "run/signals.hpp"

#include "support/scratch_directory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include <unistd.h>

namespace calyndra::cli {
namespace {

namespace fs = std::filesystem;

class SignalsDeathTest : public ::testing::Test {
protected:
    std::string pattern(const std::string& name) const { return (dir_ / ("." + name + ".XXXXXX")).string(); }

    test_support::ScratchDirectory scratch_{"calyndra-signals"};
    const fs::path dir_ = scratch_.path();
};

TEST_F(SignalsDeathTest, ATerminatingSignalRemovesTheTemporaryFilesAndEndsTheProcessByItself) {
    for (const int signal : {SIGTERM, SIGHUP, SIGPIPE}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EXIT(
            {
                installSignalHandlers();
                const TemporaryFile csv(pattern("raw.csv"));
                TemporaryFile plot(pattern("plot.svg"));
                // One moved into place is the user's file now, and stays.
                plot.moveTo((dir_ / "plot.svg").string());
                const TemporaryFile again(pattern("plot.svg"));
                std::raise(signal);
            },
            ::testing::KilledBySignal(signal), "");
        EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
        EXPECT_TRUE(fs::exists(dir_ / "plot.svg"));
        fs::remove(dir_ / "plot.svg");
    }
}

TEST_F(SignalsDeathTest, AnInterruptEndsTheProcessAtOnceUnlessAComputationCanStop) {
    EXPECT_EXIT(
        {
            installSignalHandlers();
            const TemporaryFile csv(pattern("raw.csv"));
            std::raise(SIGINT);
            std::_Exit(1);
        },
        ::testing::ExitedWithCode(130), "^calyndra: interrupted\n$");
    EXPECT_TRUE(fs::is_empty(dir_));

    // The first SIGINT of a computation only asks it to stop; the second ends the process.
    EXPECT_EXIT(
        {
            installSignalHandlers();
            const TemporaryFile csv(pattern("raw.csv"));
            const InterruptibleComputation computation;
            if (interruptRequested()) {
                std::_Exit(1);
            }
            std::raise(SIGINT);
            if (!interruptRequested()) {
                std::_Exit(2);
            }
            std::raise(SIGINT);
            std::_Exit(3);
        },
        ::testing::ExitedWithCode(130), "^calyndra: interrupted\n$");
    EXPECT_TRUE(fs::is_empty(dir_));
}

// nohup, or a shell's background job, starts the tool with the signal ignored.
TEST_F(SignalsDeathTest, ASignalIgnoredAtTheStartStaysIgnored) {
    for (const int signal : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        EXPECT_EXIT(
            {
                std::signal(signal, SIG_IGN);
                installSignalHandlers();
                std::raise(signal);
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

}  // namespace
}  // namespace calyndra::cli
