// The add-in's exports: what the spreadsheet calls, with its calling convention and its
// XLOPER12 values. Each export forwards to the platform or to the worksheet functions
// through their registration records, and no exception ever leaves one.
#include "addin/registration.hpp"
#include "addin/worksheet_error.hpp"
#include "platform/host.hpp"
#include "platform/lifecycle.hpp"
#include "platform/registration.hpp"
#include "platform/windows/excel_host.hpp"
#include "platform/windows/oper12.hpp"
#include "platform/windows/xlcall.hpp"
#include "platform/xlf_oper.hpp"

#include <windows.h>

#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using calyndra::platform::Oper12Value;
using calyndra::platform::XlfOper;
namespace xl = calyndra::platform::xl;

// Connects the platform to the spreadsheet, once, before the first export runs: the
// records enter the registry and the host becomes current.
void connect() {
    static calyndra::platform::ExcelHost host;
    static const bool connected = [] {
        (void)calyndra::addin::worksheetFunctionRegistrations();
        calyndra::platform::setCurrentHost(&host);
        return true;
    }();
    (void)connected;
}

// Results stay ours until the spreadsheet hands them back through xlAutoFree12, and at the
// latest until the next call on the same thread. A map rather than thread_local storage:
// a DLL's thread_local destructors can run after the DLL is unloaded.
class ResultStore {
public:
    // The slot of the calling thread, emptied of the previous result.
    xl::Oper12* store(const XlfOper& value) {
        const std::lock_guard lock(mutex_);
        Oper12Value& slot = slots_[std::this_thread::get_id()];
        slot.assign(value);
        slot.get()->xltype |= xl::kBitDLLFree;
        return slot.get();
    }

    void release(const xl::Oper12* result) {
        const std::lock_guard lock(mutex_);
        const auto found = slots_.find(std::this_thread::get_id());
        if (found != slots_.end() && found->second.get() == result) {
            found->second.clear();
        }
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::thread::id, Oper12Value> slots_;
};

ResultStore& results() {
    static ResultStore store;
    return store;
}

// What a cell shows when not even the error text can be built (memory exhausted): static,
// so the spreadsheet must not free it.
xl::Oper12* valueError() {
    static xl::Oper12 error = [] {
        xl::Oper12 e{};
        e.xltype = xl::kTypeErr;
        e.val.err = xl::kErrValue;
        return e;
    }();
    return &error;
}

// Forwards an export's arguments to the record of the same exported name. The arity check
// catches an export line whose count disagrees with its record.
xl::Oper12* callWorksheetFunction(std::string_view exportedName, std::initializer_list<const xl::Oper12*> arguments) {
    try {
        connect();
        const XlfOper result = calyndra::addin::guardWorksheetCall([&] {
            const auto* record =
                calyndra::platform::ExcelFunctionRegistrationRegistry::instance().findByExportedName(exportedName);
            if (record == nullptr || record->arguments.size() != arguments.size()) {
                throw std::logic_error("no registration record of " + std::to_string(arguments.size()) +
                                       " arguments for the export " + std::string(exportedName));
            }
            std::vector<XlfOper> values;
            values.reserve(arguments.size());
            for (const xl::Oper12* argument : arguments) {
                values.push_back(calyndra::platform::fromOper12(argument));
            }
            return calyndra::platform::invoke(*record, std::move(values));
        });
        return results().store(result);
    } catch (...) {
        return valueError();
    }
}

template <typename Entry>
int guardedLifecycle(Entry entry, int onFailure) noexcept {
    try {
        connect();
        return entry();
    } catch (...) {
        return onFailure;
    }
}

}  // namespace

#define CALYNDRA_EXPORT extern "C" __declspec(dllexport)

CALYNDRA_EXPORT int __stdcall xlAutoOpen() { return guardedLifecycle(calyndra::platform::xlAutoOpen, 0); }

CALYNDRA_EXPORT int __stdcall xlAutoClose() { return guardedLifecycle(calyndra::platform::xlAutoClose, 1); }

CALYNDRA_EXPORT int __stdcall xlAutoRemove() { return guardedLifecycle(calyndra::platform::xlAutoRemove, 1); }

CALYNDRA_EXPORT void __stdcall xlAutoFree12(xl::Oper12* result) {
    try {
        if (result != nullptr && result != valueError()) {
            results().release(result);
        }
    } catch (...) {
        // Not freed now: the next call on this thread replaces it.
    }
}

CALYNDRA_EXPORT void __stdcall xlwGenDoc() {}

// The parameter and argument lists of a worksheet export of N values. Every argument is
// registered as type Q, a pointer to a value, so N alone gives the signature.
#define CALYNDRA_OPERS_1 xl::Oper12* a1
#define CALYNDRA_OPERS_2 CALYNDRA_OPERS_1, xl::Oper12* a2
#define CALYNDRA_OPERS_3 CALYNDRA_OPERS_2, xl::Oper12* a3
#define CALYNDRA_OPERS_4 CALYNDRA_OPERS_3, xl::Oper12* a4
#define CALYNDRA_OPERS_5 CALYNDRA_OPERS_4, xl::Oper12* a5
#define CALYNDRA_OPERS_6 CALYNDRA_OPERS_5, xl::Oper12* a6
#define CALYNDRA_OPERS_7 CALYNDRA_OPERS_6, xl::Oper12* a7
#define CALYNDRA_OPERS_8 CALYNDRA_OPERS_7, xl::Oper12* a8
#define CALYNDRA_OPERS_9 CALYNDRA_OPERS_8, xl::Oper12* a9
#define CALYNDRA_OPERS_10 CALYNDRA_OPERS_9, xl::Oper12* a10
#define CALYNDRA_OPERS_11 CALYNDRA_OPERS_10, xl::Oper12* a11
#define CALYNDRA_OPERS_12 CALYNDRA_OPERS_11, xl::Oper12* a12
#define CALYNDRA_ARGS_1 a1
#define CALYNDRA_ARGS_2 CALYNDRA_ARGS_1, a2
#define CALYNDRA_ARGS_3 CALYNDRA_ARGS_2, a3
#define CALYNDRA_ARGS_4 CALYNDRA_ARGS_3, a4
#define CALYNDRA_ARGS_5 CALYNDRA_ARGS_4, a5
#define CALYNDRA_ARGS_6 CALYNDRA_ARGS_5, a6
#define CALYNDRA_ARGS_7 CALYNDRA_ARGS_6, a7
#define CALYNDRA_ARGS_8 CALYNDRA_ARGS_7, a8
#define CALYNDRA_ARGS_9 CALYNDRA_ARGS_8, a9
#define CALYNDRA_ARGS_10 CALYNDRA_ARGS_9, a10
#define CALYNDRA_ARGS_11 CALYNDRA_ARGS_10, a11
#define CALYNDRA_ARGS_12 CALYNDRA_ARGS_11, a12

// One line per worksheet function: the export of its record's exported name, taking as many
// values as the record declares arguments. The record itself lives in addin/registration.cpp.
#define CALYNDRA_WORKSHEET_EXPORT(exportedName, arity)                                                                 \
    CALYNDRA_EXPORT xl::Oper12* __stdcall exportedName(CALYNDRA_OPERS_##arity) {                                       \
        return callWorksheetFunction(#exportedName, {CALYNDRA_ARGS_##arity});                                          \
    }

CALYNDRA_WORKSHEET_EXPORT(xlCSM, 8)
CALYNDRA_WORKSHEET_EXPORT(xlMLR, 5)
CALYNDRA_WORKSHEET_EXPORT(xlCSMGlobal, 9)
