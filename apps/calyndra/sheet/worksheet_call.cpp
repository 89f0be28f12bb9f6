#include "sheet/worksheet_call.hpp"

#include "run/command_error.hpp"
#include "run/signals.hpp"

#include "addin/registration.hpp"

#include <stdexcept>
#include <string>

namespace calyndra::cli {

const platform::ExcelFunctionRegistration& findWorksheetFunction(std::string_view name) {
    const auto& records = addin::worksheetFunctionRegistrations();
    const auto* record = platform::ExcelFunctionRegistrationRegistry::instance().findByExcelName(name);
    if (record == nullptr) {
        std::string known;
        for (const auto& r : records) {
            known += (known.empty() ? "" : ", ") + r.excelName;
        }
        throw CommandError("unknown function '" + std::string(name) + "'; the functions are " + known);
    }
    return *record;
}

platform::XlfOper callWorksheetFunction(const platform::ExcelFunctionRegistration& record,
                                        std::vector<platform::XlfOper> arguments) {
    platform::XlfOper result;
    try {
        result = platform::invoke(record, std::move(arguments));
    } catch (const std::exception& e) {
        // The functions turn every failure of their own into an error text; what reaches
        // here is about the call itself.
        throw CommandError(e.what());
    }
    // Ctrl-C stopped the fit (the function then answers "Error: The calculation was
    // cancelled") or came just after it: either way the user asked to stop.
    if (interruptRequested()) {
        throw Interrupted();
    }
    return result;
}

}  // namespace calyndra::cli
