// Worksheet values across the spreadsheet's C interface: reading the XLOPER12 values the
// host passes into XlfOper, and laying an XlfOper out as an XLOPER12 tree that we own (a
// result, or an argument of a call into the host).
#pragma once

#include "platform/windows/xlcall.hpp"
#include "platform/xlf_oper.hpp"

#include <vector>

namespace calyndra::platform {

// The value the host passed; null reads as a missing argument. Texts are converted from
// UTF-16, integers stay integers, an error code the kit does not know (#GETTING_DATA) reads
// as #N/A. References, flow values and binary data (which a by-value argument never holds)
// and malformed arrays throw std::runtime_error.
XlfOper fromOper12(const xl::Oper12* value);

// An XLOPER12 laid out from an XlfOper, owning all its memory: array elements and texts
// live in buffers of this object, so the tree stays valid while the object lives and is
// not reassigned. Moves keep the tree valid; copies are not allowed.
class Oper12Value {
public:
    Oper12Value();  // a missing value
    explicit Oper12Value(const XlfOper& value) { assign(value); }
    Oper12Value(Oper12Value&&) noexcept = default;
    Oper12Value& operator=(Oper12Value&&) noexcept = default;
    Oper12Value(const Oper12Value&) = delete;
    Oper12Value& operator=(const Oper12Value&) = delete;

    // Replaces the content. Numbers, logicals, errors, missing and empty map to their
    // kinds, integers to numbers (every host reads those), texts to counted UTF-16 cut at
    // the host's 32767 units. Leaves the old content in place if it throws.
    void assign(const XlfOper& value);
    // Gives the memory back; the value becomes missing.
    void clear() noexcept;

    xl::Oper12* get() { return &root_; }
    const xl::Oper12* get() const { return &root_; }

private:
    xl::Oper12 root_;
    std::vector<xl::Oper12> elements_;
    std::vector<xl::Char> texts_;
};

}  // namespace calyndra::platform
