#include "addin/sheet_value.hpp"

#include <ostream>
#include <stdexcept>

namespace calyndra::addin {

using platform::XlfOper;

namespace {

template <typename... Visitors>
struct Overloaded : Visitors... {
    using Visitors::operator()...;
};
// Spelled out for clang 14, which does not deduce an aggregate's arguments by itself.
template <typename... Visitors>
Overloaded(Visitors...) -> Overloaded<Visitors...>;

// std::variant only loses its alternative when an in-place change throws midway; such
// a value has no tag to copy.
const SheetValue::Payload& copyablePayload(const SheetValue& value) {
    if (value.payload().valueless_by_exception()) {
        throw std::logic_error("Unknown Type value");
    }
    return value.payload();
}

}  // namespace

SheetValue::SheetValue(const SheetValue& other) : payload_(copyablePayload(other)) {}

SheetValue& SheetValue::operator=(const SheetValue& other) {
    if (this != &other) {
        payload_ = copyablePayload(other);
    }
    return *this;
}

std::uint8_t SheetValue::tag() const {
    return payload_.valueless_by_exception() ? kInvalidTag : static_cast<std::uint8_t>(payload_.index());
}

std::ostream& operator<<(std::ostream& out, const SheetValue& value) {
    std::visit(Overloaded{[&](const double& x) { out << XlfOper::number(x); },
                          [&](const std::int32_t& n) { out << XlfOper::integer(n); },
                          [&](const bool& b) { out << XlfOper::logical(b); },
                          [&](const std::string& s) { out << '"' << s << '"'; },
                          [&](const std::shared_ptr<const void>&) { out << "<shared>"; },
                          [&](const std::vector<SheetValue>& items) {
                              out << '[';
                              for (std::size_t i = 0; i < items.size(); ++i) {
                                  out << (i == 0 ? "" : ", ") << items[i];
                              }
                              out << ']';
                          },
                          [&](const std::monostate&) { out << "<empty>"; }},
               value.payload());
    return out;
}

SheetValue toSheetValue(const XlfOper& value) {
    if (value.isMissing()) {
        return SheetValue();
    }
    if (value.isArray()) {
        return value.rows() >= 1 && value.columns() >= 1 ? toSheetValue(value.at(0, 0)) : SheetValue();
    }
    if (value.isLogical()) {
        return SheetValue::logical(value.toBool());
    }
    if (value.isInteger()) {
        return SheetValue::integer(value.toInt());
    }
    if (value.isNumber()) {
        return SheetValue::real(value.toDouble());
    }
    if (value.isText()) {
        return SheetValue::text(value.toString());
    }
    throw std::runtime_error("Cannot convert to scalar value");
}

XlfOper toWorksheetValue(const SheetValue& value) {
    // Each lambda takes its alternative by const reference so that none is chosen
    // through a conversion (int to double, bool to int); the generic one takes the rest.
    return std::visit(Overloaded{[](const double& x) { return XlfOper::number(x); },
                                 [](const std::int32_t& n) { return XlfOper::integer(n); },
                                 [](const bool& b) { return XlfOper::logical(b); },
                                 [](const std::string& s) { return XlfOper::text(s); },
                                 [](const auto&) { return XlfOper::text(""); }},
                      value.payload());
}

}  // namespace calyndra::addin
