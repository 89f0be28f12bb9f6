// What every command that calls a worksheet function sets up first: standard error as
// the console, the log sink (warnings, or everything with --verbose) and the tool's host;
// and while it lives, the first SIGINT asks the computation to stop rather than ending the
// process (see signals.hpp).
#pragma once

#include "run/console.hpp"
#include "run/signals.hpp"
#include "sheet/cli_host.hpp"

namespace calyndra::cli {

class Session {
public:
    explicit Session(bool verbose);

private:
    Console console_;
    ConsoleLogging logging_;
    CliHost host_;
    CurrentHostScope hostScope_;
    InterruptibleComputation computation_;
};

}  // namespace calyndra::cli
