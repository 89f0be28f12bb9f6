// The spreadsheet as the platform's host on Windows: every request goes through the
// callback the host process exports (xl::kCallbackName), found at run time, so the add-in
// has no link-time dependency on the spreadsheet.
#pragma once

#include "platform/host.hpp"
#include "platform/xlf_oper.hpp"

#include <map>
#include <string>
#include <vector>

namespace calyndra::platform {

// Calls host function `function` with `arguments` and returns its result, giving back any
// memory the host attached to it. Throws std::runtime_error when the process exports no
// callback or the host refuses the call.
XlfOper callExcel(int function, const std::vector<XlfOper>& arguments);

class ExcelHost final : public Host {
public:
    // True when the calling thread shows a dialog of the class the host's function wizard
    // uses: the wizard runs on the same thread as the calculation it previews.
    bool isCalledByFunctionWizard() const override;
    void setStatusBar(const std::string& text) override;
    void clearStatusBar() override;
    // Registers under the add-in's own path (asked of the host) and keeps the host's id of
    // the registration for unregisterFunction.
    void registerFunction(const ExcelFunctionRegistration& record) override;
    void unregisterFunction(const ExcelFunctionRegistration& record) override;
    // To the debugger output and the standard error stream, one line each.
    void writeDiagnostic(const std::string& line) override;
    // The host's break query; the break stays pending, so the recalculation stops too.
    bool abortRequested() override;
    // On the status bar: "<text>: <done> of <total> (Esc cancels)".
    void showProgress(const std::string& text, std::uint64_t done, std::uint64_t total) override;
    void endProgress() override;

private:
    std::map<std::string, double> registrationIds_;  // by exported name
};

}  // namespace calyndra::platform
