// Numbers as the tool's readable reports print them, and rows of cells in aligned columns.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

namespace calyndra::cli {

// x with `decimals` digits after the point; "n/a" when it is not finite.
std::string fixedNumber(double x, int decimals);
// x to 6 significant digits; "n/a" when it is not finite.
std::string generalNumber(double x);
// A fraction as a percentage to 6 significant digits: 0.95 is "95%".
std::string percentText(double fraction);
// A rate as a percentage with one decimal: 0.9432 is "94.3%"; "n/a" when it is not finite.
std::string rateText(double fraction);

// Rows of cells printed in columns two spaces apart, indented by two: the first
// `leftColumns` columns left-aligned (names), the others right-aligned (numbers). Widths
// count UTF-8 characters, not bytes.
void writeColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows, std::size_t leftColumns = 1);

}  // namespace calyndra::cli
