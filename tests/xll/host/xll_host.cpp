// The test host: a small Windows program that plays the spreadsheet for the add-in. It
// exports the spreadsheet's callback (excel_stand_in.cpp), loads the .xll, opens it,
// checks every registration word for word against the records in the case file, calls
// the worksheet functions with every case's arguments laid out as the spreadsheet passes
// them and compares each result with the Linux build's, opens the add-in a second time
// (PATH must gain the add-in's folder once), then removes and closes it.
//
// Usage: xll_host [--empty-path] <add-in .xll> <case file>
// --empty-path empties PATH first and only opens, checks the registrations and closes:
// the add-in must open all the same and leave PATH empty.
//
// Prints one line per check and "xll_host: N passed, M failed"; exits 1 on any failure.
#include "case_file.hpp"
#include "excel_stand_in.hpp"
#include "oper_values.hpp"
#include "result_comparison.hpp"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace calyndra::xll_host {
namespace {

using xll_cases::Case;
using xll_cases::CaseFile;
using xll_cases::Record;
using xll_cases::Value;

// Compared whole with each status text by checkStatusBar, so a change of wording or punctuation
// here makes both opening checks fail.
constexpr std::string_view kRegisteringStatus = "Registering library...";

// The class of the function wizard's dialog; the add-in looks for the "bosa_sdm_XL" prefix.
constexpr const wchar_t* kWizardClass = L"bosa_sdm_XL9";

// Counts the checks and prints each one as it is made. The totals decide the exit code, so
// whatever must be able to fail the run has to go through check(); note() leaves the totals alone.
class Report {
public:
    // Hands ok back, so that a caller can stop when a later step depends on this one, as run()
    // does when the case file does not open.
    bool check(bool ok, const std::string& what, const std::string& detail = {}) {
        (ok ? passed_ : failed_) += 1;
        std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what.c_str(), detail.empty() ? "" : ": ", detail.c_str());
        // Flushed after each line: if the add-in crashes the process, the output still shows the
        // last check that was reached.
        std::fflush(stdout);
        return ok;
    }
    void note(const std::string& line) {
        std::printf("     %s\n", line.c_str());
        std::fflush(stdout);
    }
    // Prints the totals and turns them into the exit code: 0 without failures, 1 with at least
    // one. Every return from run() passes through here.
    int finish() {
        std::printf("xll_host: %d passed, %d failed\n", passed_, failed_);
        std::fflush(stdout);
        return failed_ == 0 ? 0 : 1;
    }

private:
    int passed_ = 0;
    int failed_ = 0;
};

std::string quote(const std::string& text) { return "\"" + text + "\""; }

// Takes a fraction, not a percentage: 0.023 gives "2.3%". snprintf cuts a text too long for the
// buffer instead of writing past its end.
std::string percent(double share) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f%%", 100.0 * share);
    return text;
}

std::string scientific(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2e", x);
    return text;
}

// The variable's value, or nothing when it is not set (which differs from set but empty).
std::optional<std::wstring> environmentVariable(const wchar_t* name) {
    // A first guess at the size; the loop enlarges it when the value is longer.
    std::wstring value(512, L'\0');
    for (;;) {
        ::SetLastError(ERROR_SUCCESS);
        // The returned length has two meanings: without the terminating null when the value fits,
        // and with it, as the size needed, when it does not. A value of 600 characters gives 601
        // on the first pass, the buffer grows to 601, and the second pass returns 600.
        const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            // A length of 0 stands both for a variable that is not set and for one that is set but
            // empty. Only the error code tells them apart, which is why it is cleared before each
            // call: a leftover error could otherwise be taken for this one.
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
                return std::nullopt;
            }
            return std::wstring();
        }
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        // Loops instead of assuming that the second try fits, as the value is read afresh each
        // time.
        value.resize(length);
    }
}

// Keeps the two cases apart in messages: <not set> for no variable, "" for an empty one.
std::string describePath(const std::optional<std::wstring>& path) {
    return path ? quote(narrow(*path)) : std::string("<not set>");
}

// Under Wine a Unix path such as /work/x.xll becomes Z:\work\x.xll here.
std::wstring fullPath(const std::wstring& path) {
    // With no buffer the call returns the size needed including the terminating null. The second
    // call returns the length without it, so the string is cut to that length; otherwise it would
    // end in a null character and compare unequal to the same path elsewhere.
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        throw std::runtime_error("cannot resolve the path " + narrow(path));
    }
    std::wstring full(size, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(length);
    return full;
}

// The path as Windows reports it for the loaded module. The buffer holds 32768 characters, about
// the longest path Windows handles, so there is no loop for a larger one.
std::wstring moduleFileName(HMODULE module) {
    std::wstring path(32768, L'\0');
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    path.resize(length);
    return path;
}

// A pointer to a function of any signature, cast to the real one at the call.
using AnyFunction = void (*)();

// Null when the module has no such export; load() relies on that to list what is missing.
AnyFunction exportOf(HMODULE module, const std::string& name) {
    // void (*)() converts to and from every function pointer type without a warning.
    return reinterpret_cast<AnyFunction>(::GetProcAddress(module, name.c_str()));
}

template <std::size_t... I>
xl::Oper12* callWith(AnyFunction function, xl::Oper12* const* arguments, std::index_sequence<I...>) {
    // Every argument is a pointer to a value: the functions are registered with type Q.
    using Worksheet = xl::Oper12*(__stdcall*)(decltype((void)I, static_cast<xl::Oper12*>(nullptr))...);
    return reinterpret_cast<Worksheet>(function)(arguments[I]...);
}

// The longest argument list the host can pass. Raising it adds entries to the table below; the
// message of the exception there names the number as well.
constexpr std::size_t kMostArguments = 16;

// Turns an argument count known only at run time into a call with a fixed signature. The caller
// must have checked that the count fits the function, as runCase does against the record.
xl::Oper12* callWorksheetFunction(AnyFunction function, const std::vector<xl::Oper12*>& arguments) {
    using Caller = xl::Oper12* (*)(AnyFunction, xl::Oper12* const*);
    // A table built at compile time whose entry N calls with exactly N arguments. It has
    // kMostArguments + 1 = 17 entries, for 0 to 16 arguments, so the size of the argument list is
    // the index.
    static constexpr auto callers = []<std::size_t... N>(std::index_sequence<N...>) {
        return std::array<Caller, sizeof...(N)>{
            [](AnyFunction f, xl::Oper12* const* a) { return callWith(f, a, std::make_index_sequence<N>{}); }...};
    }
    (std::make_index_sequence<kMostArguments + 1>{});
    // Must come before the lookup, which does not check its index: 17 arguments would read past
    // the last entry.
    if (arguments.size() > kMostArguments) {
        throw std::runtime_error("the host calls functions of at most 16 arguments");
    }
    return callers[arguments.size()](function, arguments.data());
}

// The loaded module with its entry points. A null module means that loading failed, and then the
// other members must not be used: after a missing export they may still point into the unloaded
// library.
struct AddIn {
    HMODULE module = nullptr;
    std::wstring path;
    int(__stdcall* open)() = nullptr;
    int(__stdcall* close)() = nullptr;
    int(__stdcall* remove)() = nullptr;
    void(__stdcall* free)(xl::Oper12*) = nullptr;
    std::map<std::string, AnyFunction> functions;  // by exported name
};

template <typename Function>
Function exportAs(HMODULE module, const char* name) {
    return reinterpret_cast<Function>(exportOf(module, name));
}

// The function wizard's dialog, open on the calling thread while it lives, as when the
// spreadsheet previews a formula. Headless Wine creates it only with the null graphics driver.
class WizardWindow {
public:
    // Either leaves a visible window behind or throws; there is no half-made state for the caller
    // to test.
    WizardWindow() {
        // A window class can be registered only once under a name in a process, while a window is
        // made for each wizard case. The static runs the registration for the first window, and
        // later ones reuse its result.
        static const ATOM windowClass = [] {
            WNDCLASSW description{};
            description.lpfnWndProc = ::DefWindowProcW;
            description.hInstance = ::GetModuleHandleW(nullptr);
            description.lpszClassName = kWizardClass;
            return ::RegisterClassW(&description);
        }();
        if (windowClass == 0) {
            throw std::runtime_error("RegisterClassW failed with " + std::to_string(::GetLastError()));
        }
        window_ = ::CreateWindowExW(0, kWizardClass, L"Function Arguments", WS_OVERLAPPEDWINDOW, 0, 0, 400, 300,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
        if (window_ == nullptr) {
            throw std::runtime_error("CreateWindowExW failed with " + std::to_string(::GetLastError()) +
                                     " (under Wine without a display, set the null graphics driver)");
        }
        ::ShowWindow(window_, SW_SHOWNOACTIVATE);
        // The destructor does not run when a constructor throws, so the window is destroyed by
        // hand before the exception leaves.
        if (!::IsWindowVisible(window_)) {
            ::DestroyWindow(window_);
            throw std::runtime_error("the wizard window does not show");
        }
    }
    ~WizardWindow() { ::DestroyWindow(window_); }
    // The object owns its window; a copy would destroy the same handle a second time.
    WizardWindow(const WizardWindow&) = delete;
    WizardWindow& operator=(const WizardWindow&) = delete;

private:
    HWND window_ = nullptr;
};

// "Q" for the result and for each argument passed as a generic value, then the flags'
// marks. Nothing for a record this host cannot derive a type text for.
std::optional<std::string> typeText(const Record& record) {
    // A record with its own return type code or an asynchronous function does not fit the plain
    // "Q" result. The caller then puts a placeholder in the expected text, so the registration
    // check fails visibly instead of being skipped.
    if (!record.returnTypeCode.empty() || record.asynchronous) {
        return std::nullopt;
    }
    std::string text = "Q";
    for (const auto& argument : record.arguments) {
        if (argument.type != "XLF_OPER") {
            return std::nullopt;
        }
        text += "Q";
    }
    // The order of the marks is part of the comparison, which is by exact text. A volatile,
    // thread-safe function of two arguments gives "QQQ!$": one Q for the result, two for the
    // arguments, then the marks.
    return text + (record.isVolatile ? "!" : "") + (record.macroSheetEquivalent ? "#" : "") +
           (record.threadSafe ? "$" : "") + (record.clusterSafe ? "&" : "");
}

// What the add-in must pass to kRegister for the record, with a name for each argument.
std::vector<std::pair<std::string, Value>> expectedRegisterArguments(const Record& record,
                                                                     const std::string& modulePath) {
    // The names are joined by a comma without a space, and a record without arguments gives an
    // empty text, not a missing value.
    std::string names;
    for (const auto& argument : record.arguments) {
        names += (names.empty() ? "" : ",") + argument.name;
    }
    // The order is the order of the call's arguments, since checkRegistrations compares by
    // position. Ten fixed values come first and one help text for each argument follows, so a
    // function of two arguments is expected to register with 12 values.
    std::vector<std::pair<std::string, Value>> expected = {
        {"module path", Value::ofText(modulePath)},
        {"procedure", Value::ofText(record.exportedName)},
        {"type text", Value::ofText(typeText(record).value_or("<no type text for this record>"))},
        {"function name", Value::ofText(record.excelName)},
        {"argument names", Value::ofText(names)},
        {"macro type", Value::ofNumber(1)},
        {"category", Value::ofText(record.category)},
        {"shortcut", Value::ofMissing()},
        {"help topic", Value::ofText(record.helpTopic)},
        {"function help", Value::ofText(record.helpText)},
    };
    for (const auto& argument : record.arguments) {
        expected.emplace_back("help of " + argument.name, Value::ofText(argument.helpText));
    }
    return expected;
}

// Equality without tolerance, as registration arguments are copied, not calculated. The kind has
// to agree first: an integer 1 is not the number 1.
bool sameValue(const Value& a, const Value& b) {
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
        case Value::Kind::Number: return a.number == b.number;
        case Value::Kind::Integer: return a.integer == b.integer;
        case Value::Kind::Logical: return a.logical == b.logical;
        case Value::Kind::Text:
        case Value::Kind::Error: return a.text == b.text;
        // The remaining kinds are equal by kind alone. Among the expected registration values that
        // concerns only the missing shortcut.
        default: return true;
    }
}

// Looks only at the calls recorded under the given phase, so the first and the second opening are
// judged apart. Calls and records are paired by position: the add-in has to register in the order
// of the case file.
void checkRegistrations(Report& report, const std::string& phase, const std::vector<Record>& records,
                        const std::string& modulePath) {
    std::vector<const RegisterCall*> calls;
    for (const auto& call : standIn().registrations) {
        if (call.phase == phase) {
            calls.push_back(&call);
        }
    }
    report.check(calls.size() == records.size(), phase + " registers " + std::to_string(records.size()) + " functions",
                 calls.size() == records.size() ? "" : std::to_string(calls.size()) + " kRegister calls");
    // Stops at the shorter list. With 5 records and 4 calls the count check above has failed
    // already, and the first 4 pairs are still compared to show where they part.
    for (std::size_t r = 0; r < records.size() && r < calls.size(); ++r) {
        const auto expected = expectedRegisterArguments(records[r], modulePath);
        const auto& actual = calls[r]->arguments;
        std::string differences;
        if (actual.size() != expected.size()) {
            differences = std::to_string(actual.size()) + " arguments instead of " + std::to_string(expected.size());
        }
        // A wrong number of arguments does not end the comparison; the positions both sides have
        // are still described, which helps to find an argument left out.
        for (std::size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
            if (!sameValue(expected[i].second, actual[i])) {
                differences += (differences.empty() ? "" : "; ") + expected[i].first + ": expected " +
                               describe(expected[i].second) + ", got " + describe(actual[i]);
            }
        }
        report.check(differences.empty(), phase + " registers " + records[r].excelName + " word for word", differences);
    }
}

// Judges the status changes of one phase in the order they were made. A change without a text is a
// clearing of the bar. pathShown is nothing when the path need not appear.
void checkStatusBar(Report& report, const std::string& phase, const std::optional<std::string>& pathShown) {
    std::vector<std::optional<std::string>> changes;
    for (const auto& change : standIn().statusChanges) {
        if (change.phase == phase) {
            changes.push_back(change.text);
        }
    }
    std::string history;
    for (const auto& change : changes) {
        history += (history.empty() ? "" : ", ") + (change ? quote(*change) : std::string("cleared"));
    }
    if (pathShown) {
        bool shown = false;
        for (const auto& change : changes) {
            // A cleared bar holds no text and so never equals the path.
            shown = shown || change == *pathShown;
        }
        report.check(shown, phase + " shows the add-in's path in the status bar",
                     shown ? "" : "status bar: " + history);
    }
    // The number of changes serves as "not found", as no change has that index. The loop keeps the
    // last match.
    std::size_t registering = changes.size();
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (changes[i] == std::string(kRegisteringStatus)) {
            registering = i;
        }
    }
    // The first condition also guarantees that changes is not empty, so back() may be called. The
    // changes path, "Registering library...", cleared give registering = 1 of 3 and an empty last
    // entry, which passes. As the last entry has no text, it must come after the registering one.
    const bool ok = registering < changes.size() && !changes.back().has_value();
    report.check(ok, phase + " shows \"Registering library...\", then clears the status bar",
                 ok ? "" : "status bar: " + (history.empty() ? std::string("never set") : history));
}

// Returns an AddIn with a null module after any failure, each already reported, so the caller only
// has to stop. On success every recorded function is in the map, which is why runCase can use
// at().
AddIn load(Report& report, const std::wstring& path, const std::vector<Record>& records) {
    AddIn addIn;
    addIn.module = ::LoadLibraryW(path.c_str());
    if (addIn.module == nullptr) {
        // Read at once, before another call into Windows can replace the error code.
        const DWORD error = ::GetLastError();
        report.check(false, "LoadLibraryW loads " + narrow(path),
                     "error " + std::to_string(error) +
                         (error == ERROR_MOD_NOT_FOUND ? " (the file or a DLL it imports is missing)" : ""));
        return addIn;
    }
    report.check(true, "LoadLibraryW loads " + narrow(path));
    addIn.path = moduleFileName(addIn.module);
    addIn.open = exportAs<int(__stdcall*)()>(addIn.module, "xlAutoOpen");
    addIn.close = exportAs<int(__stdcall*)()>(addIn.module, "xlAutoClose");
    addIn.remove = exportAs<int(__stdcall*)()>(addIn.module, "xlAutoRemove");
    addIn.free = exportAs<void(__stdcall*)(xl::Oper12*)>(addIn.module, "xlAutoFree12");
    std::string missing;
    // Collects every missing name before reporting, so that one run shows them all. xlwGenDoc is
    // only required to be there; the host does not call it.
    for (const char* name : {"xlAutoOpen", "xlAutoClose", "xlAutoRemove", "xlAutoFree12", "xlwGenDoc"}) {
        if (exportOf(addIn.module, name) == nullptr) {
            missing += std::string(missing.empty() ? "" : ", ") + name;
        }
    }
    for (const auto& record : records) {
        const AnyFunction function = exportOf(addIn.module, record.exportedName);
        if (function == nullptr) {
            missing += (missing.empty() ? "" : ", ") + record.exportedName;
        } else {
            addIn.functions[record.exportedName] = function;
        }
    }
    report.check(missing.empty(), "the add-in exports the lifecycle functions and every recorded function",
                 missing.empty() ? "" : "missing " + missing);
    // Unloads and clears the module, so that the run ends here rather than calling a null pointer
    // later.
    if (!missing.empty()) {
        ::FreeLibrary(addIn.module);
        addIn.module = nullptr;
    }
    return addIn;
}

// The worksheet call of one case, as the spreadsheet makes it; the result is read, handed
// back through xlAutoFree12 and compared with the Linux build's.
void runCase(Report& report, AddIn& addIn, const Case& c, const std::vector<Record>& records,
             std::map<std::string, Differences>& summary) {
    const std::string name = "case " + quote(c.label);
    const Record* record = nullptr;
    for (const auto& r : records) {
        record = r.excelName == c.function ? &r : record;
    }
    // Checked before anything is called, as callWorksheetFunction trusts the number of arguments
    // it is given.
    if (record == nullptr || c.arguments.size() != record->arguments.size()) {
        report.check(false, name, record == nullptr ? "no record for " + c.function : "argument count differs");
        return;
    }
    standIn().phase = name;
    standIn().abort = c.abort;
    standIn().abortQueries = 0;
    // The trees own the values that arguments points to and must outlive the call. Each is
    // allocated on its own, so the growing vector does not move it.
    std::vector<std::unique_ptr<OperTree>> trees;
    std::vector<xl::Oper12*> arguments;
    for (const Value& argument : c.arguments) {
        trees.push_back(std::make_unique<OperTree>(argument));
        arguments.push_back(trees.back()->get());
    }
    xl::Oper12* result = nullptr;
    {
        // The inner block closes the window as soon as the call returns, and also when it throws,
        // so the next case does not run under an open wizard.
        std::optional<WizardWindow> wizard;
        if (c.wizard) {
            wizard.emplace();
        }
        result = callWorksheetFunction(addIn.functions.at(record->exportedName), arguments);
    }
    // Switched off right after the call, so that the pressed Esc applies to the worksheet function
    // alone.
    standIn().abort = false;
    if (result == nullptr) {
        report.check(false, name, "a null result");
        return;
    }
    std::string problems;
    // A matching result alone would not show that the function looked for Esc, so an abort case
    // also needs at least one query.
    if (c.abort && standIn().abortQueries == 0) {
        problems = "the add-in never asked whether Esc was pressed; ";
    }
    // A call that showed progress takes it down before it returns.
    const auto& changes = standIn().statusChanges;
    // Searches from the end, so the first hit is the last change of this case. No hit means that
    // the function never touched the status bar, which is fine; a hit with a text means that the
    // text was left standing.
    const auto lastOfCase = std::find_if(changes.rbegin(), changes.rend(),
                                         [&name](const StatusChange& change) { return change.phase == name; });
    if (lastOfCase != changes.rend() && lastOfCase->text) {
        problems += "the status bar still shows \"" + *lastOfCase->text + "\"; ";
    }
    // This bit asks the spreadsheet to hand the result back through xlAutoFree12. Without it the
    // spreadsheet would never do so.
    if ((result->xltype & xl::kBitDLLFree) == 0) {
        problems += "the result lacks kBitDLLFree; ";
    }
    // The other bit says that the spreadsheet itself allocated the value, which does not hold for
    // a result built by the add-in.
    if ((result->xltype & xl::kBitXLFree) != 0) {
        problems += "the result claims kBitXLFree; ";
    }
    std::optional<Value> actual;
    // The result is read into a Value of the host's own before it is freed. An exception is caught
    // here so that an unreadable result is freed too.
    try {
        actual = readOper(result);
    } catch (const std::exception& e) {
        problems += std::string("unreadable result: ") + e.what();
    }
    // The add-in's memory goes back to the add-in; result must not be used after this line.
    addIn.free(result);
    if (!actual) {
        report.check(false, name, problems);
        return;
    }
    const Comparison comparison = compare(c.result, *actual);
    Differences overall;
    std::string closestBlock;  // the block that comes closest to the tolerance
    for (const auto& [block, d] : comparison.byBlock) {
        summary[c.function + " / " + block].add(d);
        // Compares with the blocks before this one, so it has to run before overall takes this
        // block in. With shares of 0.02 and then 0.05 the second block is named, and the message
        // says 5.0%. A block without numbers is never named.
        if (d.numbers > 0 && (closestBlock.empty() || d.largestShareOfTolerance > overall.largestShareOfTolerance)) {
            closestBlock = block;
        }
        overall.add(d);
    }
    std::string detail;
    if (actual->kind == Value::Kind::Text) {
        detail = describe(*actual);
    } else if (overall.numbers > 0) {
        detail = describe(*actual) + ", " + std::to_string(overall.numbers) + " numbers within " +
                 percent(overall.largestShareOfTolerance) + " of the tolerance (" + closestBlock + ")";
    }
    for (const auto& mismatch : comparison.firstMismatches) {
        problems += (problems.empty() ? "" : "; ") + mismatch;
    }
    // The list of described mismatches is capped, so the total is added when there are more than
    // it shows.
    if (comparison.mismatches > static_cast<int>(comparison.firstMismatches.size())) {
        problems += "; " + std::to_string(comparison.mismatches) + " mismatches in all";
    }
    report.check(problems.empty() && comparison.matches(), name + " matches the Linux build",
                 problems.empty() ? detail : problems);
}

void checkUnregistrations(Report& report) {
    // Ids from all phases, both openings included. As a set it holds an id once even if it was
    // handed out twice.
    std::set<double> registered;
    for (const auto& call : standIn().registrations) {
        registered.insert(call.id);
    }
    // Keeps repeated ids, which a set would hide.
    std::multiset<double> unregistered;
    std::string problems;
    for (const auto& call : standIn().unregistrations) {
        // Each phase is named just before its lifecycle call, so an unregistration made by
        // xlAutoRemove or by a case is told from one made by xlAutoClose.
        if (call.phase != "xlAutoClose") {
            problems += "kUnregister during " + call.phase + "; ";
        }
        if (call.arguments.size() != 1 || call.arguments[0].kind != Value::Kind::Number) {
            problems += "kUnregister with arguments other than one id number; ";
            continue;
        }
        unregistered.insert(call.arguments[0].number);
    }
    // The sets find ids left out or never registered, the sizes find repeats. Registered {1, 2}
    // against unregistered {1, 2, 2} agrees as sets, but 3 differs from 2 and the check fails.
    if (std::set<double>(unregistered.begin(), unregistered.end()) != registered ||
        unregistered.size() != registered.size()) {
        std::string ids;
        for (double id : unregistered) {
            ids += (ids.empty() ? "" : ", ") + std::to_string(static_cast<long long>(id));
        }
        problems += "unregistered ids {" + ids + "}, registered " + std::to_string(registered.size()) + " functions";
    }
    report.check(problems.empty(), "xlAutoClose after xlAutoRemove unregisters each function once", problems);
}

// The functions are those of the case file's records, which the Linux build writes from
// the registration records, the one list of them; the PE check holds the add-in's exports
// to the same records. Here: there is at least one, and each is called by at least one
// case outside the function wizard.
void checkCaseFileCoversTheFunctions(Report& report, const CaseFile& cases) {
    report.check(!cases.records.empty(), "the case file holds the records of the add-in's functions",
                 std::to_string(cases.records.size()) + " records, " + std::to_string(cases.cases.size()) + " cases");
    std::string uncalled;
    for (const Record& r : cases.records) {
        const bool called = std::any_of(cases.cases.begin(), cases.cases.end(),
                                        [&r](const Case& c) { return c.function == r.excelName && !c.wizard; });
        if (!called) {
            uncalled += (uncalled.empty() ? "" : ", ") + r.excelName;
        }
    }
    report.check(uncalled.empty(), "the case file calls every function",
                 uncalled.empty() ? "" : "no call of " + uncalled);
}

struct Options {
    bool emptyPath = false;
    std::wstring addIn;
    std::wstring caseFile;
};

int run(const Options& options) {
    Report report;
    CaseFile cases;
    {
        // Binary mode keeps the Windows runtime from translating line ends, so the reader gets the
        // bytes as they are in the file.
        std::ifstream in(std::filesystem::path(fullPath(options.caseFile)), std::ios::binary);
        if (!report.check(static_cast<bool>(in), "the case file opens", narrow(options.caseFile))) {
            return report.finish();
        }
        cases = xll_cases::read(in);
    }
    checkCaseFileCoversTheFunctions(report, cases);
    // Done before the add-in is loaded, so that it meets the empty PATH from the start. The change
    // holds for this process only.
    if (options.emptyPath) {
        ::SetEnvironmentVariableW(L"PATH", L"");
    }

    // Cleared before loading, so that anything the add-in does while it is loaded is recorded too.
    standIn().reset();
    standIn().phase = "LoadLibraryW";
    AddIn addIn = load(report, fullPath(options.addIn), cases.records);
    if (addIn.module == nullptr) {
        return report.finish();
    }
    standIn().modulePath = addIn.path;
    const std::string modulePath = narrow(addIn.path);
    // Without the trailing backslash: Z:\work\x.xll gives Z:\work. This is the form expected in
    // PATH below.
    const std::wstring folder = addIn.path.substr(0, addIn.path.find_last_of(L'\\'));
    // Taken after loading and before opening, so the comparison shows what xlAutoOpen does to
    // PATH.
    const std::optional<std::wstring> pathBefore = environmentVariable(L"PATH");

    standIn().phase = "xlAutoOpen";
    report.check(addIn.open() == 1, "xlAutoOpen returns 1");
    checkRegistrations(report, "xlAutoOpen", cases.records, modulePath);
    checkStatusBar(report, "xlAutoOpen", modulePath);
    const std::optional<std::wstring> pathAfterOpen = environmentVariable(L"PATH");

    if (options.emptyPath) {
        // A PATH that is not set does not equal the empty text, so removing the variable fails
        // this check as well.
        report.check(pathBefore == std::wstring() && pathAfterOpen == std::wstring(),
                     "with an empty PATH, xlAutoOpen leaves PATH empty",
                     "before " + describePath(pathBefore) + ", after " + describePath(pathAfterOpen));
    } else {
        std::map<std::string, Differences> summary;
        for (const Case& c : cases.cases) {
            // An exception fails its own case only; the remaining cases and the closing checks
            // still run.
            try {
                runCase(report, addIn, c, cases.records, summary);
            } catch (const std::exception& e) {
                report.check(false, "case " + quote(c.label), e.what());
            }
        }
        report.note("largest differences from the Linux build, by function and result block:");
        for (const auto& [block, d] : summary) {
            if (d.numbers == 0) {
                continue;
            }
            report.note(block + ": " + std::to_string(d.numbers) + " numbers, largest difference " +
                        scientific(d.largestAbsolute) + " absolute, " + scientific(d.largestRelative) + " relative, " +
                        percent(d.largestShareOfTolerance) + " of the tolerance");
        }

        standIn().phase = "second xlAutoOpen";
        report.check(addIn.open() == 1, "a second xlAutoOpen returns 1");
        checkRegistrations(report, "second xlAutoOpen", cases.records, modulePath);
        // The path need not be shown again on the second opening, but the registering text and the
        // clearing are still required.
        checkStatusBar(report, "second xlAutoOpen", std::nullopt);
        const std::optional<std::wstring> pathAfter = environmentVariable(L"PATH");
        // The folder is expected at the end, after one semicolon: C:\bin becomes C:\bin;Z:\work.
        const std::wstring expected = pathBefore.value_or(L"") + L";" + folder;
        // Needs a PATH that was not empty, as otherwise the expected value would begin with a
        // semicolon. Both openings are held to the same text, so a folder added again by the
        // second one fails.
        report.check(pathBefore && !pathBefore->empty() && pathAfterOpen == expected && pathAfter == expected,
                     "two opens add the add-in's folder to PATH once",
                     "before " + describePath(pathBefore) + ", after the first open " + describePath(pathAfterOpen) +
                         ", after the second " + describePath(pathAfter));
    }

    // Removal comes before closing, and each has its own phase: checkUnregistrations accepts
    // unregistrations from the closing only.
    standIn().phase = "xlAutoRemove";
    report.check(addIn.remove() == 1, "xlAutoRemove returns 1");
    standIn().phase = "xlAutoClose";
    report.check(addIn.close() == 1, "xlAutoClose returns 1");
    checkUnregistrations(report);

    const StandInRecord& record = standIn();
    // The count must be above zero, or an add-in that never asked for its path would pass with
    // nothing to give back.
    report.check(record.namesHandedOut > 0 && record.handedOut.empty(),
                 "the add-in gives back every path text it asked for (kGetName, kFree)",
                 std::to_string(record.namesHandedOut) + " handed out, " + std::to_string(record.handedOut.size()) +
                     " not given back");
    std::string unexpected;
    for (const auto& line : record.unexpected) {
        unexpected += (unexpected.empty() ? "" : "; ") + line;
    }
    // Comes after closing, so it covers the calls of the whole run, from loading on.
    report.check(unexpected.empty(), "the add-in makes only well-formed calls that the host serves", unexpected);
    standIn().phase = "FreeLibrary";
    // The last use of the add-in: after this the function pointers in addIn lead nowhere.
    report.check(::FreeLibrary(addIn.module) != 0, "FreeLibrary unloads the add-in");
    return report.finish();
}

}  // namespace
}  // namespace calyndra::xll_host

// Exit codes: 0 when all checks pass, 1 when a check fails or an exception ends the run, 2 for a
// wrong command line. The wide form of main takes paths with characters outside the system's code
// page unchanged.
int wmain(int argc, wchar_t** argv) {
    calyndra::xll_host::Options options;
    int next = 1;
    if (argc > 1 && std::wstring(argv[1]) == L"--empty-path") {
        options.emptyPath = true;
        ++next;
    }
    // Exactly two arguments must remain after the option, which is recognised only in first place.
    if (argc - next != 2) {
        std::fputs("usage: xll_host [--empty-path] <add-in .xll> <case file>\n", stderr);
        return 2;
    }
    options.addIn = argv[next];
    options.caseFile = argv[next + 1];
    // Catches what no single case accounts for, such as an exception while the case file is read.
    // The line with the totals is not printed then, so the exit code and the FAIL line carry the
    // result.
    try {
        return calyndra::xll_host::run(options);
    } catch (const std::exception& e) {
        std::printf("FAIL the host stopped: %s\n", e.what());
        return 1;
    }
}
