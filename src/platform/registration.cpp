/*
 * Stores the worksheet function records in one vector, guards it against clashing names, and calls
 * a record's function through its invoker. Lookups scan the vector linearly and return pointers
 * into it.
 */
#include "platform/registration.hpp"

#include "platform/text.hpp"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace calyndra::platform {

XlfOper invoke(const ExcelFunctionRegistration& record, std::vector<XlfOper> arguments) {
    if (arguments.size() > record.arguments.size()) {
        const std::size_t declared = record.arguments.size();
        throw std::runtime_error(record.excelName + " takes at most " + std::to_string(declared) +
                                 (declared == 1 ? " argument" : " arguments") + " but was given " +
                                 std::to_string(arguments.size()));
    }
    if (!record.invoker) {
        throw std::logic_error(record.excelName + " cannot be called: no invoker is set");
    }
    // The size check above means this can only grow the list: with three arguments declared and
    // one given, two missing values are appended, so the invoker can index every declared
    // position.
    arguments.resize(record.arguments.size(), XlfOper::missing());
    return record.invoker(arguments);
}

ExcelFunctionRegistrationRegistry& ExcelFunctionRegistrationRegistry::instance() {
    static ExcelFunctionRegistrationRegistry registry;
    return registry;
}

void ExcelFunctionRegistrationRegistry::add(ExcelFunctionRegistration record) {
    if (record.exportedName.empty() || record.excelName.empty()) {
        throw std::invalid_argument("A function registration needs an exported name and an Excel name");
    }
    // Both names are checked against every record before anything is stored, so a rejected record
    // leaves the registry unchanged. Exports differing only in case can coexist; Excel names
    // cannot.
    for (const auto& existing : records_) {
        if (existing.exportedName == record.exportedName) {
            throw std::invalid_argument("The export " + record.exportedName + " is registered twice");
        }
        if (equalsIgnoringCase(existing.excelName, record.excelName)) {
            throw std::invalid_argument("The function name " + record.excelName + " is registered twice");
        }
    }
    // May reallocate the vector, which invalidates pointers handed out earlier by the find methods
    // and references into records().
    records_.push_back(std::move(record));
}

const ExcelFunctionRegistration* ExcelFunctionRegistrationRegistry::findByExcelName(std::string_view excelName) const {
    const auto found = std::ranges::find_if(records_, [excelName](const ExcelFunctionRegistration& r) {
        return equalsIgnoringCase(r.excelName, excelName);
    });
    // Points at the stored record, not a copy, so it must not be kept across a later add.
    return found == records_.end() ? nullptr : &*found;
}

const ExcelFunctionRegistration* ExcelFunctionRegistrationRegistry::findByExportedName(
    std::string_view exportedName) const {
    const auto found = std::ranges::find_if(
        records_, [exportedName](const ExcelFunctionRegistration& r) { return r.exportedName == exportedName; });
    return found == records_.end() ? nullptr : &*found;
}

}  // namespace calyndra::platform
