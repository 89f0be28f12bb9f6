// The host the platform talks to (the spreadsheet, the command-line tool or a test) and the
// process environment the add-in reads at open; both are interfaces so that tests can fake them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace calyndra::platform {

struct ExcelFunctionRegistration;

// What the platform asks of its host. Every call may throw; the lifecycle entry points
// decide what a failure means.
class Host {
public:
    virtual ~Host() = default;

    // True while the host's function wizard evaluates a formula to preview it; the
    // worksheet functions then answer with their name instead of computing.
    virtual bool isCalledByFunctionWizard() const = 0;
    virtual void setStatusBar(const std::string& text) = 0;
    virtual void clearStatusBar() = 0;
    // Makes one worksheet function known to the host, or forgets it again.
    virtual void registerFunction(const ExcelFunctionRegistration& record) = 0;
    virtual void unregisterFunction(const ExcelFunctionRegistration& record) = 0;
    // One line of the platform's diagnostic stream, passed verbatim: the platform adds no
    // prefix, so a host that wants a source or time stamp adds its own.
    virtual void writeDiagnostic(const std::string& line) = 0;
    // Polled while a worksheet function computes: whether the user asked to stop (Esc in
    // the spreadsheet, Ctrl-C in the tool). Hosts that cannot be interrupted keep the default.
    virtual bool abortRequested() { return false; }
    // Where a long call is, e.g. "vantorelCSM: bootstrap, memory 1", with `done` of `total`
    // steps when the stage counts them (total 0 otherwise). Hosts that show no progress
    // ignore it.
    virtual void showProgress(const std::string& /*text*/, std::uint64_t /*done*/, std::uint64_t /*total*/) {}
    // The call that showed progress has ended; take the display down.
    virtual void endProgress() {}
};

// The few things the add-in reads from or changes in its process.
class ProcessEnvironment {
public:
    virtual ~ProcessEnvironment() = default;

    // The variable's value; nothing when it is not set (which differs from set but empty).
    virtual std::optional<std::string> variable(const std::string& name) const = 0;
    // False when the system refuses the new value.
    virtual bool setVariable(const std::string& name, const std::string& value) = 0;
    // The file the add-in's code was loaded from, or nothing when it cannot be found.
    virtual std::optional<std::string> modulePath() const = 0;
};

// The running process. On Linux: getenv/setenv, and dladdr on an address of this library
// for the module path (the executable's own path when the library is linked into it
// statically). On Windows: the process environment, and the DLL this code was loaded from.
class SystemEnvironment final : public ProcessEnvironment {
public:
    std::optional<std::string> variable(const std::string& name) const override;
    bool setVariable(const std::string& name, const std::string& value) override;
    std::optional<std::string> modulePath() const override;
};

// The host of this process, or null before a front end has set one. The exported entry
// points (the lifecycle callbacks, the worksheet functions) have signatures the spreadsheet
// fixes, so they cannot be handed a host; the front end sets it once instead, and code that
// can take a host as a parameter does so. Not synchronised: the host calls the add-in from
// one thread, as both functions are registered as not thread-safe.
Host* currentHost();
// Does not take ownership; the front end keeps the host alive while it is current.
void setCurrentHost(Host* host);

// currentHost()'s answer, and false without a host (nothing can be previewing then).
bool calledByFunctionWizard();

}  // namespace calyndra::platform
