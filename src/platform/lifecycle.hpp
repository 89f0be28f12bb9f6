// The add-in's life as the host drives it: open (extend PATH once, register every record),
// remove (mark the functions for unregistration) and close (unregister them if marked).
#pragma once

#include "platform/host.hpp"
#include "platform/registration.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace calyndra::platform {

// Diagnostic lines, written verbatim (the leading and trailing spaces are part of them).
inline constexpr std::string_view kPathSetLine = " PATH set successfully ";
inline constexpr std::string_view kPathNotSetLine = " SetEnvironmentVariable failed to set PATH";
inline constexpr std::string_view kNoModulePathLine = " Could not attain path of DLL";
inline constexpr std::string_view kPathWarningLine = " Warning: Unable to initialise PATH to directory of library ";
inline constexpr std::string_view kRemoveLine = "Addin being unloaded";
inline constexpr std::string_view kRemoveFailedLine = "Something bad happened in xlAutoRemove";
inline constexpr std::string_view kCloseLine = "Releasing resources";
inline constexpr std::string_view kCloseFailedLine = "Something bad happened in xlAutoClose";

inline constexpr std::string_view kRegisteringStatus = "Registering library...";

// The directory part of a module path: everything before its last '\' or '/'. A path
// with neither has no directory and gives nothing.
std::optional<std::string> moduleDirectory(std::string_view modulePath);

// The lifecycle state of one add-in: whether PATH was already extended and whether remove
// marked the functions for unregistration. The exported entry points below share one
// instance for the whole process; tests make their own with a fake host and environment.
class AddinLifecycle {
public:
    // Keeps references: both must outlive the lifecycle.
    AddinLifecycle(const ExcelFunctionRegistrationRegistry& registry, ProcessEnvironment& environment);

    // The host's open callback. The first call extends PATH with the add-in's directory
    // (failures only write diagnostics); every call shows kRegisteringStatus, registers
    // every record in order and clears the status bar. Returns 1, or 0 if anything threw.
    int open(Host& host);
    // The host's remove callback: writes kRemoveLine and marks the functions for
    // unregistration at the next close. Returns 1, also after a failure, which writes
    // kRemoveFailedLine and leaves them unmarked.
    int remove(Host& host);
    // The host's close callback: writes kCloseLine, unregisters every record if remove
    // marked them, and drops the mark. Returns 1, also after a failure, which writes
    // kCloseFailedLine.
    int close(Host& host);

private:
    void extendSearchPath(Host& host);

    const ExcelFunctionRegistrationRegistry& registry_;
    ProcessEnvironment& environment_;
    bool searchPathExtended_ = false;  // set on the first open, whatever its outcome
    bool unregisterAtClose_ = false;
};

// The lifecycle of this process, over the process registry and the real environment.
AddinLifecycle& processLifecycle();

// The exports the host calls, over processLifecycle() and currentHost(). Without a current
// host there is no connection to the spreadsheet: open fails with 0, remove and close do
// nothing and return 1. Plain C++ functions: the front end that builds the library defines
// the actual exports with the host's calling convention and forwards to these.
int xlAutoOpen();
int xlAutoClose();
int xlAutoRemove();
// The kit's documentation entry point; this add-in generates none and returns at once.
void xlwGenDoc();

}  // namespace calyndra::platform
