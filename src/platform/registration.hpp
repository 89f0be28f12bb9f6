// Registration records: what the host needs to know to offer one worksheet function (names,
// help texts, category, arguments, flags), and the registry that keeps them in creation order.
#pragma once

#include "platform/xlf_oper.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::platform {

// The argument type of a value passed by value as a generic worksheet value (number, text,
// logical, error, missing, empty, or an array for a range, references resolved).
inline constexpr std::string_view kXlfOperType = "XLF_OPER";

struct ExcelFunctionArgument {
    std::string name;
    std::string helpText;
    std::string type;
    // The function reads the argument as a logical. Hosts without a logical type (Calc
    // passes TRUE as the number 1) turn their 1 and 0 into TRUE and FALSE here.
    bool logical = false;
};

// Calls the worksheet function with one value per declared argument, in order.
using ExcelFunctionInvoker = std::function<XlfOper(const std::vector<XlfOper>&)>;

struct ExcelFunctionRegistration {
    std::string exportedName;  // the library's export, e.g. xlCSM
    std::string excelName;     // what a formula calls, e.g. vantorelCSM
    std::string helpText;
    std::string category;
    std::vector<ExcelFunctionArgument> arguments;
    bool isVolatile = false;
    bool threadSafe = false;
    std::string returnTypeCode;  // empty: the host's generic worksheet value
    std::string helpTopic;
    bool asynchronous = false;
    bool macroSheetEquivalent = false;
    bool clusterSafe = false;
    // Lets a front end other than the spreadsheet call the function by its name; empty
    // until the function is wired in.
    ExcelFunctionInvoker invoker;
};

// Calls record.invoker with `arguments`, padded with missing values up to the declared
// count, as the spreadsheet passes omitted trailing arguments. Throws std::runtime_error
// "<excelName> takes at most <n> argument(s) but was given <m>" for too many, and
// std::logic_error "<excelName> cannot be called: no invoker is set" without an invoker.
XlfOper invoke(const ExcelFunctionRegistration& record, std::vector<XlfOper> arguments);

class ExcelFunctionRegistrationRegistry {
public:
    // The registry of this process, whose records the lifecycle registers with the host.
    // Built on first use, so static initialisers in any library may add to it.
    static ExcelFunctionRegistrationRegistry& instance();

    // Appends a copy. Throws std::invalid_argument for an empty exported or Excel name and
    // for a name that some record already uses, since the host would reject or silently
    // replace it.
    void add(ExcelFunctionRegistration record);

    // In the order they were added.
    const std::vector<ExcelFunctionRegistration>& records() const { return records_; }

    // The record a formula names, or null; the host matches names without regard to case.
    const ExcelFunctionRegistration* findByExcelName(std::string_view excelName) const;

    // The record behind a DLL export, or null; export names match exactly.
    const ExcelFunctionRegistration* findByExportedName(std::string_view exportedName) const;

private:
    std::vector<ExcelFunctionRegistration> records_;
};

}  // namespace calyndra::platform
