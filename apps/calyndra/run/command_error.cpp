/*
 * Makes error text printable on one line before it becomes an exception's message, passing valid
 * UTF-8 through and escaping the rest byte by byte.
 */
#include "run/command_error.hpp"

#include "input/text_encoding.hpp"

#include <cstdio>

namespace calyndra::cli {

CommandError::CommandError(std::string_view message) : std::runtime_error(escapeControlCharacters(message)) {}

std::string escapeControlCharacters(std::string_view text) {
    std::string shown;
    shown.reserve(text.size());
    const auto escapeByte = [&shown](unsigned char byte) {
        char escaped[8];
        // Four characters and the terminating NUL fit the buffer: byte 0x1b becomes \x1b.
        std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned>(byte));
        shown += escaped;
    };
    while (!text.empty()) {
        // The cast matters where char is signed: a byte such as 0xC3 would otherwise be negative
        // and fail the test for 0x80 and above.
        const auto byte = static_cast<unsigned char>(text.front());
        if (byte >= 0x80) {
            // Characters beyond ASCII stay as they are; a byte that starts none is shown.
            if (const auto c = firstCodePoint(text)) {
                shown += text.substr(0, c->length);
                text.remove_prefix(c->length);
            } else {
                // Only the one undecodable byte is consumed, so decoding resumes at the next byte
                // and valid characters after it are kept.
                escapeByte(byte);
                text.remove_prefix(1);
            }
            continue;
        }
        text.remove_prefix(1);
        if (byte >= 0x20 && byte != 0x7f) {
            shown += static_cast<char>(byte);
            continue;
        }
        switch (byte) {
            case '\0': shown += "\\0"; break;
            case '\t': shown += "\\t"; break;
            case '\n': shown += "\\n"; break;
            case '\r': shown += "\\r"; break;
            default: escapeByte(byte);
        }
    }
    return shown;
}

}  // namespace calyndra::cli
