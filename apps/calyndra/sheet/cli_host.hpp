// The host the command-line tool gives the platform: never the function wizard, the
// status bar shown only with --verbose, diagnostics and the progress of long calls on the console.
#pragma once

#include "run/console.hpp"
#include "run/signals.hpp"

#include "platform/host.hpp"

namespace calyndra::cli {

class CliHost final : public platform::Host {
public:
    CliHost(Console& console, bool verbose) : console_(console), verbose_(verbose) {}

    bool isCalledByFunctionWizard() const override { return false; }
    void setStatusBar(const std::string& text) override;
    void clearStatusBar() override {}
    // The tool calls the functions through their records; there is nothing to register with.
    void registerFunction(const platform::ExcelFunctionRegistration&) override {}
    void unregisterFunction(const platform::ExcelFunctionRegistration&) override {}
    void writeDiagnostic(const std::string& line) override { console_.writeLine(line); }
    void showProgress(const std::string& text, std::uint64_t done, std::uint64_t total) override {
        console_.showProgress(text, done, total);
    }
    void endProgress() override { console_.endProgress(); }
    // Ctrl-C, as the tool's SIGINT handler records it.
    bool abortRequested() override { return interruptRequested(); }

private:
    Console& console_;
    bool verbose_;
};

// Makes the host current for the platform while it lives.
class CurrentHostScope {
public:
    explicit CurrentHostScope(platform::Host& host) { platform::setCurrentHost(&host); }
    ~CurrentHostScope() { platform::setCurrentHost(nullptr); }
    CurrentHostScope(const CurrentHostScope&) = delete;
    CurrentHostScope& operator=(const CurrentHostScope&) = delete;
};

}  // namespace calyndra::cli
