/*
 * Carries out the platform's host requests inside the running spreadsheet. Status bar,
 * registration and break requests go through callExcel, which lays out the arguments, makes the
 * call, converts the result and then returns the host's memory. The wizard check and the
 * diagnostics use Windows and the C library directly, so they work without the callback. The ids
 * kept at registration are what later allows a function to be unregistered.
 */
#include "platform/windows/excel_host.hpp"

#include "platform/registration.hpp"
#include "platform/windows/oper12.hpp"
#include "platform/windows/register_call.hpp"
#include "platform/windows/xlcall.hpp"

#include <windows.h>

#include <cstdio>
#include <stdexcept>
#include <string_view>

namespace calyndra::platform {

namespace {

xl::CallbackFunction hostCallback() {
    // Looked up on every call: it costs little next to the call itself, and a host that
    // exports it late is still found.
    return reinterpret_cast<xl::CallbackFunction>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(nullptr), xl::kCallbackName)));
}

BOOL CALLBACK findWizardWindow(HWND window, LPARAM found) {
    constexpr std::wstring_view kWizardClass = L"bosa_sdm_XL";
    wchar_t name[64] = {};
    const int length = ::GetClassNameW(window, name, static_cast<int>(std::size(name)));
    // Only the beginning of the class name has to match, so a window whose class adds a suffix
    // counts too; hidden windows do not.
    if (length >= static_cast<int>(kWizardClass.size()) &&
        std::wstring_view(name, kWizardClass.size()) == kWizardClass && ::IsWindowVisible(window)) {
        *reinterpret_cast<bool*>(found) = true;
        // FALSE ends the enumeration, as one match settles the answer.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

XlfOper callExcel(int function, const std::vector<XlfOper>& arguments) {
    const xl::CallbackFunction callback = hostCallback();
    if (callback == nullptr) {
        throw std::runtime_error("Not running inside the spreadsheet: the host exports no " +
                                 std::string(xl::kCallbackName));
    }
    std::vector<Oper12Value> values;
    // The pointers collected below lead into the elements of this vector. Without the reservation,
    // growth would move the elements and leave the earlier pointers dangling.
    values.reserve(arguments.size());
    std::vector<xl::Oper12*> pointers;
    for (const auto& argument : arguments) {
        values.emplace_back(argument);
        pointers.push_back(values.back().get());
    }
    xl::Oper12 result{};
    // A result the host leaves untouched then reads as empty; the zeroed kind alone would be
    // rejected as unknown.
    result.xltype = xl::kTypeNil;
    const int code = callback(function, static_cast<int>(pointers.size()), pointers.data(), &result);
    if (code != xl::kRetSuccess) {
        throw std::runtime_error("The spreadsheet refused call " + std::to_string(function) + " with code " +
                                 std::to_string(code));
    }
    XlfOper value;
    // A failed conversion must not skip the release below, so a result such as a cell reference
    // becomes #VALUE! instead of an exception.
    try {
        value = fromOper12(&result);
    } catch (...) {
        value = XlfOper::error(XlErrorCode::Value);
    }
    // Comes after the conversion, because fromOper12 still reads the texts and elements that this
    // call gives back.
    if ((result.xltype & xl::kBitXLFree) != 0) {
        xl::Oper12* owned = &result;
        callback(xl::kFree, 1, &owned, nullptr);
    }
    return value;
}

bool ExcelHost::isCalledByFunctionWizard() const {
    bool found = false;
    ::EnumThreadWindows(::GetCurrentThreadId(), findWizardWindow, reinterpret_cast<LPARAM>(&found));
    return found;
}

void ExcelHost::setStatusBar(const std::string& text) {
    callExcel(xl::kMessage, {XlfOper::logical(true), XlfOper::text(text)});
}

void ExcelHost::clearStatusBar() { callExcel(xl::kMessage, {XlfOper::logical(false)}); }

void ExcelHost::registerFunction(const ExcelFunctionRegistration& record) {
    const XlfOper modulePath = callExcel(xl::kGetName, {});
    if (!modulePath.isText()) {
        throw std::runtime_error("The spreadsheet did not tell the add-in's path");
    }
    const XlfOper id = callExcel(xl::kRegister, registerArguments(record, modulePath.toString()));
    if (!id.isNumber()) {
        throw std::runtime_error("The spreadsheet did not register " + record.excelName);
    }
    // Reached only with a numeric id, so a refused registration leaves the map as it was.
    // Registering the same exported name again replaces the earlier id.
    registrationIds_[record.exportedName] = id.toDouble();
}

void ExcelHost::unregisterFunction(const ExcelFunctionRegistration& record) {
    const auto found = registrationIds_.find(record.exportedName);
    if (found == registrationIds_.end()) {
        return;
    }
    // If this call throws, the id stays in the map and unregistering can be tried again.
    callExcel(xl::kUnregister, {XlfOper::number(found->second)});
    registrationIds_.erase(found);
}

bool ExcelHost::abortRequested() {
    const XlfOper answer = callExcel(xl::kAbort, {});
    // An answer that is not a logical counts as no request to stop.
    return answer.isLogical() && answer.toBool();
}

void ExcelHost::showProgress(const std::string& text, std::uint64_t done, std::uint64_t total) {
    std::string line = text;
    // With a total of 0 the count is left out: "Loading (Esc cancels)" instead of "Loading: 3 of
    // 10 (Esc cancels)".
    if (total > 0) {
        line += ": " + std::to_string(done) + " of " + std::to_string(total);
    }
    setStatusBar(line + " (Esc cancels)");
}

void ExcelHost::endProgress() { clearStatusBar(); }

void ExcelHost::writeDiagnostic(const std::string& line) {
    const std::string terminated = line + "\n";
    ::OutputDebugStringA(terminated.c_str());
    std::fputs(terminated.c_str(), stderr);
    std::fflush(stderr);
}

}  // namespace calyndra::platform
