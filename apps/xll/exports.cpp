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

xl::Oper12* callWorksheetFunction(std::string_view excelName, std::initializer_list<const xl::Oper12*> arguments) {
    try {
        connect();
        const XlfOper result = calyndra::addin::guardWorksheetCall([&] {
            std::vector<XlfOper> values;
            values.reserve(arguments.size());
            for (const xl::Oper12* argument : arguments) {
                values.push_back(calyndra::platform::fromOper12(argument));
            }
            const auto* record =
                calyndra::platform::ExcelFunctionRegistrationRegistry::instance().findByExcelName(excelName);
            if (record == nullptr) {
                throw std::logic_error("no registration record for " + std::string(excelName));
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

CALYNDRA_EXPORT xl::Oper12* __stdcall xlCSM(xl::Oper12* times, xl::Oper12* probabilities, xl::Oper12* nbrSurveys,
                                            xl::Oper12* extrapT, xl::Oper12* confLevel, xl::Oper12* memory,
                                            xl::Oper12* bootstrIters, xl::Oper12* useMMA) {
    return callWorksheetFunction("vantorelCSM", {times, probabilities, nbrSurveys, extrapT, confLevel, memory,
                                                 bootstrIters, useMMA});
}

CALYNDRA_EXPORT xl::Oper12* __stdcall xlMLR(xl::Oper12* times, xl::Oper12* probabilities, xl::Oper12* nbrSurveys,
                                            xl::Oper12* extrapT, xl::Oper12* confLevel) {
    return callWorksheetFunction("vantorelMLR", {times, probabilities, nbrSurveys, extrapT, confLevel});
}

CALYNDRA_EXPORT xl::Oper12* __stdcall xlCSMGlobal(xl::Oper12* times, xl::Oper12* probabilities,
                                                  xl::Oper12* nbrSurveys, xl::Oper12* extrapT, xl::Oper12* confLevel,
                                                  xl::Oper12* memory, xl::Oper12* bootstrIters, xl::Oper12* useMMA,
                                                  xl::Oper12* starts) {
    return callWorksheetFunction("vantorelCSMGlobal", {times, probabilities, nbrSurveys, extrapT, confLevel, memory,
                                                       bootstrIters, useMMA, starts});
}
