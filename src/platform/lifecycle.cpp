/*
 * Drives the add-in through open, remove and close, with two flags carrying state between the
 * calls. The first open extends PATH before it registers the records; remove only sets a mark, and
 * the next close acts on it and clears it. Exceptions from the host or the environment are caught
 * in these three methods and become return codes or diagnostic lines. The exported functions fetch
 * the current host on each call and pass it to one shared lifecycle.
 */
#include "platform/lifecycle.hpp"

namespace calyndra::platform {

namespace {

constexpr std::string_view kPathVariable = "PATH";
// The host's list separator: the add-in is a Windows library, and its PATH reads ';'.
constexpr std::string_view kPathEntrySeparator = ";";

// For the failure paths: a report that itself fails has nowhere left to go.
void writeDiagnosticQuietly(Host& host, std::string_view line) noexcept {
    try {
        host.writeDiagnostic(std::string(line));
    } catch (...) {
    }
}

}  // namespace

std::optional<std::string> moduleDirectory(std::string_view modulePath) {
    const std::size_t last = modulePath.find_last_of("\\/");
    if (last == std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(modulePath.substr(0, last));
}

AddinLifecycle::AddinLifecycle(const ExcelFunctionRegistrationRegistry& registry, ProcessEnvironment& environment)
    : registry_(registry),
      environment_(environment) {}

int AddinLifecycle::open(Host& host) {
    try {
        if (!searchPathExtended_) {
            // Set before the attempt, so an extension that throws makes this open return 0 but is
            // not repeated by the next one, which goes straight to registration.
            searchPathExtended_ = true;
            extendSearchPath(host);
        }
        host.setStatusBar(std::string(kRegisteringStatus));
        for (const auto& record : registry_.records()) {
            host.registerFunction(record);
        }
        host.clearStatusBar();
        return 1;
    } catch (...) {
        // Leave no stale "Registering library..." behind; if the host itself is what
        // failed, there is nothing more to do.
        try {
            host.clearStatusBar();
        } catch (...) {
        }
        return 0;
    }
}

void AddinLifecycle::extendSearchPath(Host& host) {
    const std::optional<std::string> modulePath = environment_.modulePath();
    const std::optional<std::string> directory =
        modulePath ? moduleDirectory(*modulePath) : std::optional<std::string>();
    if (!directory) {
        host.writeDiagnostic(std::string(kNoModulePathLine));
        host.writeDiagnostic(std::string(kPathWarningLine));
        return;
    }
    // Stays visible only until open replaces it with the registering status.
    host.setStatusBar(*modulePath);
    const std::string oldPath = environment_.variable(std::string(kPathVariable)).value_or(std::string());
    bool updated = false;
    // Appended, never prepended, so that the add-in's directory shadows nothing the host
    // or the system already finds.
    if (!oldPath.empty()) {
        updated = environment_.setVariable(std::string(kPathVariable),
                                           oldPath + std::string(kPathEntrySeparator) + *directory);
        host.writeDiagnostic(std::string(updated ? kPathSetLine : kPathNotSetLine));
    }
    // Reached with false in two cases: PATH was unset or empty, so no change was tried and this
    // warning is the only line, or the system refused the value, so it follows kPathNotSetLine.
    if (!updated) {
        host.writeDiagnostic(std::string(kPathWarningLine));
    }
}

int AddinLifecycle::remove(Host& host) {
    try {
        host.writeDiagnostic(std::string(kRemoveLine));
        // Comes after the write, so a host that throws there leaves the mark as it was.
        unregisterAtClose_ = true;
    } catch (...) {
        writeDiagnosticQuietly(host, kRemoveFailedLine);
    }
    return 1;
}

int AddinLifecycle::close(Host& host) {
    try {
        host.writeDiagnostic(std::string(kCloseLine));
        if (unregisterAtClose_) {
            // The first record that throws ends the loop; the records after it are not passed to
            // the host.
            for (const auto& record : registry_.records()) {
                host.unregisterFunction(record);
            }
        }
    } catch (...) {
        writeDiagnosticQuietly(host, kCloseFailedLine);
    }
    // Outside the try block so that the mark is dropped after a failure too; a later close without
    // a new remove then unregisters nothing.
    unregisterAtClose_ = false;
    return 1;
}

AddinLifecycle& processLifecycle() {
    static SystemEnvironment environment;
    // The lifecycle keeps references to both arguments. Each is fully constructed before it, and
    // function-local statics are destroyed in reverse order, so both outlive it.
    static AddinLifecycle lifecycle(ExcelFunctionRegistrationRegistry::instance(), environment);
    return lifecycle;
}

int xlAutoOpen() {
    Host* host = currentHost();
    return host == nullptr ? 0 : processLifecycle().open(*host);
}

int xlAutoClose() {
    Host* host = currentHost();
    return host == nullptr ? 1 : processLifecycle().close(*host);
}

int xlAutoRemove() {
    Host* host = currentHost();
    return host == nullptr ? 1 : processLifecycle().remove(*host);
}

void xlwGenDoc() {}

}  // namespace calyndra::platform
