// Worksheet values between the case file and XLOPER12, laid out the way the spreadsheet
// passes them: counted UTF-16 texts, multi arrays row-major, missing for an omitted
// argument, nil for an empty cell. Written against the layout header only.
#pragma once

#include "case_file.hpp"
#include "platform/windows/xlcall.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::xll_host {

namespace xl = calyndra::platform::xl;

// UTF-8 <-> UTF-16 as the Windows API takes it; both throw std::runtime_error for
// malformed input. The interface's own texts are UTF-16 in xl::Char units.
std::wstring widen(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

// "#N/A" and its kin for an error code, or nothing for a code the interface does not define.
std::optional<std::string> errorLiteral(int code);
std::optional<int> errorCode(std::string_view literal);

// One argument as the spreadsheet would pass it, owning all its memory. The tree's
// addresses stay fixed for the object's life, so it is neither copied nor moved.
class OperTree {
public:
    // Throws std::runtime_error for a value the interface cannot carry (an unknown error
    // literal, a text longer than 32767 units, a nested array).
    explicit OperTree(const xll_cases::Value& value);
    OperTree(const OperTree&) = delete;
    OperTree& operator=(const OperTree&) = delete;

    xl::Oper12* get() { return &root_; }

private:
    void fill(xl::Oper12& target, const xll_cases::Value& value);

    xl::Oper12 root_{};
    std::vector<xl::Oper12> elements_;
    std::vector<std::vector<xl::Char>> texts_;  // each counted: [0] is the length
};

// A counted text as the interface stores it, for answers of the stand-in.
std::vector<xl::Char> countedText(std::wstring_view text);

// The value behind an XLOPER12 the add-in handed over, memory bits ignored. Throws
// std::runtime_error, saying what is wrong, for a kind a worksheet value cannot have or a
// malformed text or array.
xll_cases::Value readOper(const xl::Oper12* value);

}  // namespace calyndra::xll_host
