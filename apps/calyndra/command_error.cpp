/*
 * Makes message text printable on one line. The constructor escapes before std::runtime_error
 * stores the text, so what() already returns the escaped form.
 */
#include "command_error.hpp"

#include <cstdio>

namespace calyndra::cli {

CommandError::CommandError(std::string_view message) : std::runtime_error(escapeControlCharacters(message)) {}

std::string escapeControlCharacters(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so UTF-8 bytes from 0x80 up compare as large values and pass unchanged.
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += c;
            continue;
        }
        switch (c) {
            case '\0': shown += "\\0"; break;
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            default: {
                char escaped[8];
                // An ESC byte becomes the four characters \x1b.
                std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
                shown += escaped;
            }
        }
    }
    return shown;
}

}  // namespace calyndra::cli
