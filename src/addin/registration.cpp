#include "addin/registration.hpp"

#include "addin/csm_function.hpp"
#include "addin/mlr_function.hpp"
#include "numerics/confidence_level.hpp"

#include <string>
#include <utility>
#include <vector>

namespace calyndra::addin {

namespace {

using platform::ExcelFunctionArgument;
using platform::ExcelFunctionInvoker;
using platform::ExcelFunctionRegistration;
using platform::XlfOper;

constexpr const char* kCategory = "Vantorel";

ExcelFunctionArgument argument(const char* name, const char* helpText) {
    return {name, helpText, std::string(platform::kXlfOperType)};
}

ExcelFunctionArgument logicalArgument(const char* name, const char* helpText) {
    ExcelFunctionArgument result = argument(name, helpText);
    result.logical = true;
    return result;
}

// confLevel's help below states the default in words.
static_assert(numerics::kDefaultConfidenceLevel == 0.95, "confLevel's help text says it defaults to 0.95");

// The arguments of vantorelCSM in order; vantorelMLR takes the first five with the same
// texts, although it reads extrapT as a list of times.
std::vector<ExcelFunctionArgument> csmArguments() {
    return {
        argument("times", "Vector (column or row) of observation times"),
        argument("probabilities", "Matrix with observed probability distributions (in rows)"),
        argument("nbrSurveys", "Vector (column or row) of numbers of surveys (OPTIONAL; defaults to 1 in every year)"),
        argument("extrapT", "Number of extrapolation periods (OPTIONAL; defaults to 0, i.e. interpolation only)"),
        argument("confLevel",
                 "Confidence level, 1 - alpha, for confidence intervals. Must be larger than 0 and lower than 1 "
                 "(OPTIONAL; defaults to 0.95)"),
        argument("memory", "Memory length (OPTIONAL; defaults to 0)"),
        argument("bootstrIters",
                 "Number of bootstrapping iterations; pass 0 for analytic confidence intervals (OPTIONAL; "
                 "defaults to 0)"),
        logicalArgument("useMMA",
                        "Use the Method of Moving Asymptotes optimisation algorithm to obtain an initial guess for "
                        "transition matrix (if True), or rely on the model's guessing algorithm (if False). OPTIONAL; "
                        "defaults to True"),
    };
}

constexpr std::size_t kMlrArgumentCount = 5;

// vantorelCSM's arguments, then the number of starts of the global fit.
std::vector<ExcelFunctionArgument> csmGlobalArguments() {
    std::vector<ExcelFunctionArgument> arguments = csmArguments();
    arguments.push_back(argument("Starts",
                                 "Number of starting points of the global fit, the first being the fit of vantorelCSM; "
                                 "a whole number from 1 to 1000 (OPTIONAL; defaults to 20)"));
    return arguments;
}

// The worksheet functions behind the records, for front ends that call them by name. This
// is the one place to wire xlCSM and xlMLR in: each invoker receives exactly as many
// values as its record declares arguments (8, 9 and 5), missing ones as missing values.
ExcelFunctionInvoker csmInvoker() {
    return [](const std::vector<XlfOper>& args) {
        return xlCSM(args.at(0), args.at(1), args.at(2), args.at(3), args.at(4), args.at(5), args.at(6), args.at(7));
    };
}
ExcelFunctionInvoker csmGlobalInvoker() {
    return [](const std::vector<XlfOper>& args) {
        return xlCSMGlobal(args.at(0), args.at(1), args.at(2), args.at(3), args.at(4), args.at(5), args.at(6),
                           args.at(7), args.at(8));
    };
}
ExcelFunctionInvoker mlrInvoker() {
    return [](const std::vector<XlfOper>& args) {
        return xlMLR(args.at(0), args.at(1), args.at(2), args.at(3), args.at(4));
    };
}

// Every flag stays at its default: not volatile, not thread-safe, not asynchronous, no
// macro-sheet equivalent, not cluster-safe; no return type code and no help topic.
ExcelFunctionRegistration functionRecord(const char* exportedName, const char* excelName, const char* helpText,
                                         std::vector<ExcelFunctionArgument> arguments, ExcelFunctionInvoker invoker) {
    ExcelFunctionRegistration record;
    record.exportedName = exportedName;
    record.excelName = excelName;
    record.helpText = helpText;
    record.category = kCategory;
    record.arguments = std::move(arguments);
    record.invoker = std::move(invoker);
    return record;
}

ExcelFunctionRegistration csmRecord() {
    return functionRecord(
        "xlCSM", "vantorelCSM",
        "Estimate Cross-sectional Markov Model to observed data and extrapolate the probability distributions.",
        csmArguments(), csmInvoker());
}

ExcelFunctionRegistration csmGlobalRecord() {
    return functionRecord("xlCSMGlobal", "vantorelCSMGlobal",
                          "Estimate Cross-sectional Markov Model to observed data from many starting points, keeping "
                          "the best fit, and extrapolate the probability distributions.",
                          csmGlobalArguments(), csmGlobalInvoker());
}

ExcelFunctionRegistration mlrRecord() {
    std::vector<ExcelFunctionArgument> arguments = csmArguments();
    arguments.resize(kMlrArgumentCount);
    return functionRecord("xlMLR", "vantorelMLR", "Extrapolate observed data using Multinomial Logistic Regression",
                          std::move(arguments), mlrInvoker());
}

// Builds the records and adds them to the process registry exactly once, on first use.
const std::vector<ExcelFunctionRegistration>& registeredRecords() {
    static const std::vector<ExcelFunctionRegistration> records = [] {
        std::vector<ExcelFunctionRegistration> built{csmRecord(), mlrRecord(), csmGlobalRecord()};
        auto& registry = platform::ExcelFunctionRegistrationRegistry::instance();
        for (const auto& record : built) {
            registry.add(record);
        }
        return built;
    }();
    return records;
}

// Registers the records while the library is loaded, before the host calls anything.
[[maybe_unused]] const auto& loadTimeRegistration = registeredRecords();

}  // namespace

const std::vector<ExcelFunctionRegistration>& worksheetFunctionRegistrations() { return registeredRecords(); }

}  // namespace calyndra::addin
