// CommandError: the command cannot run as asked (a bad flag, an unreadable file, a
// malformed formula). main prints its message as one line and exits with status 2.
#pragma once

#include <stdexcept>

namespace calyndra::cli {

class CommandError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Exit statuses: the result was printed; the worksheet function answered with an error
// text (printed as the result); the command could not run.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitWorksheetError = 1;
inline constexpr int kExitCommandError = 2;

}  // namespace calyndra::cli
