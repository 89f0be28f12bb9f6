// CommandError: the command cannot run as asked (a bad flag, an unreadable file, a
// malformed formula). main prints its message as one line and exits with status 2.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace calyndra::cli {

class CommandError : public std::runtime_error {
public:
    // Control characters in the message, which often quotes the user's input, are shown
    // escaped (see escapeControlCharacters).
    explicit CommandError(std::string_view message);
};

// `text` with NUL as \0, tab, line feed and carriage return as \t, \n and \r, and the
// other control characters as \xNN, so that it prints whole on one line: what() ends at
// a NUL, and a line break or an escape sequence would garble the terminal. A byte that is
// not part of valid UTF-8 (a file name in another encoding) is \xNN too, so that the
// message is valid UTF-8.
std::string escapeControlCharacters(std::string_view text);

// Ctrl-C stopped the computation: main says "calyndra: interrupted" and exits 130, as a
// shell reports a process that SIGINT ended.
class Interrupted : public std::exception {
public:
    const char* what() const noexcept override { return "interrupted"; }
};

// Exit statuses: the result was printed; the worksheet function answered with an error
// text (printed as the result); the command could not run; Ctrl-C.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitWorksheetError = 1;
inline constexpr int kExitCommandError = 2;
inline constexpr int kExitInterrupted = 130;

}  // namespace calyndra::cli
