// Small pieces of the tool's plain-English output.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace calyndra::cli {

// "1 random start", "3 random starts": the count with its noun.
inline std::string counted(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return std::to_string(n) + " " + std::string(n == 1 ? singular : plural);
}

}  // namespace calyndra::cli
