// The test host's stand-in for the spreadsheet's side of the C interface: the exported
// callback MdCallBack12 and the record of every call the add-in makes through it
// (status bar, registrations, abort queries, the texts it was handed and gave back).
#pragma once

#include "case_file.hpp"
#include "platform/windows/xlcall.hpp"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace calyndra::xll_host {

namespace xl = calyndra::platform::xl;

struct RegisterCall {
    std::string phase;  // what the host was doing when the call came
    std::vector<xll_cases::Value> arguments;
    double id = 0;
};

struct UnregisterCall {
    std::string phase;
    std::vector<xll_cases::Value> arguments;
};

struct StatusChange {
    std::string phase;
    std::optional<std::string> text;  // nothing: cleared
};

// Everything the callback saw. One instance for the process, as the callback is a plain
// export; the host drives the add-in from one thread.
struct StandInRecord {
    std::wstring modulePath;  // the answer to kGetName
    std::string phase;

    std::vector<StatusChange> statusChanges;
    std::vector<RegisterCall> registrations;
    std::vector<UnregisterCall> unregistrations;
    std::map<std::string, double> idByProcedure;  // a function keeps its id when registered again
    std::set<const xl::Char*> handedOut;          // kGetName texts not yet given back with kFree
    int namesHandedOut = 0;
    int callerCalls = 0;
    bool abort = false;  // the answer to kAbort: has the user pressed Esc?
    int abortQueries = 0;
    // Calls the stand-in does not serve or could not read, as "<function>: <what>".
    std::vector<std::string> unexpected;

    void reset();
};

StandInRecord& standIn();

}  // namespace calyndra::xll_host

// The spreadsheet's entry point, looked up by the add-in in the host executable.
extern "C" __declspec(dllexport) int __stdcall MdCallBack12(int function, int count,
                                                            calyndra::platform::xl::Oper12** arguments,
                                                            calyndra::platform::xl::Oper12* result);
