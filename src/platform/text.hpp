// Text helpers shared by the worksheet values, the function registry and the front ends.
#pragma once

#include <string_view>

namespace calyndra::platform {

// ASCII letters compared without case, as a spreadsheet compares TRUE, #N/A and function
// names; independent of the C locale.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace calyndra::platform
