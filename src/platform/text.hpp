// Text helpers shared by the worksheet values, the function registry and the front ends.
#pragma once

#include <string>
#include <string_view>

namespace calyndra::platform {

// ASCII letters compared without case, as a spreadsheet compares TRUE, #N/A and function
// names; independent of the C locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Between our UTF-8 texts and the UTF-16 texts of the Windows host. A malformed sequence
// (a stray or truncated UTF-8 byte, a lone surrogate) becomes U+FFFD, so that text from
// anywhere converts without failing.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace calyndra::platform
