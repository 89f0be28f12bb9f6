// Test doubles for the platform's host and process environment: both record every call,
// and each host method can be made to throw a given number of times.
#pragma once

#include "platform/host.hpp"
#include "platform/registration.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::test_support {

class FakeHost final : public platform::Host {
public:
    // Every call in order, as "method(argument)"; a registration shows the Excel name.
    std::vector<std::string> calls;
    // How many more calls of a method (by name) throw std::runtime_error before it works.
    std::map<std::string, int> failures;
    bool inFunctionWizard = false;
    // The abort query answers true from this query on (counted from 1); 0 never aborts.
    int abortFromQuery = 0;
    int abortQueries = 0;  // how often the query was asked (not in `calls`: it is polled)

    bool isCalledByFunctionWizard() const override { return inFunctionWizard; }
    void setStatusBar(const std::string& text) override { record("setStatusBar", text); }
    void clearStatusBar() override { record("clearStatusBar", ""); }
    void registerFunction(const platform::ExcelFunctionRegistration& r) override {
        record("registerFunction", r.excelName);
    }
    void unregisterFunction(const platform::ExcelFunctionRegistration& r) override {
        record("unregisterFunction", r.excelName);
    }
    void writeDiagnostic(const std::string& line) override { record("writeDiagnostic", line); }
    bool abortRequested() override {
        ++abortQueries;
        return abortFromQuery > 0 && abortQueries >= abortFromQuery;
    }
    void showProgress(const std::string& text, std::uint64_t done, std::uint64_t total) override {
        record("showProgress", text + (total > 0 ? " " + std::to_string(done) + "/" + std::to_string(total) : ""));
    }
    void endProgress() override { record("endProgress", ""); }

    // The lines written to the diagnostic stream, in order.
    std::vector<std::string> diagnostics() const {
        std::vector<std::string> lines;
        const std::string prefix = "writeDiagnostic(";
        for (const auto& call : calls) {
            if (call.starts_with(prefix)) {
                lines.push_back(call.substr(prefix.size(), call.size() - prefix.size() - 1));
            }
        }
        return lines;
    }

private:
    void record(const std::string& method, const std::string& argument) {
        auto failure = failures.find(method);
        if (failure != failures.end() && failure->second > 0) {
            --failure->second;
            throw std::runtime_error(method + " failed");
        }
        calls.push_back(method + "(" + argument + ")");
    }
};

class FakeEnvironment final : public platform::ProcessEnvironment {
public:
    std::map<std::string, std::string> variables;
    std::optional<std::string> module;
    bool refuseChanges = false;
    int changes = 0;  // successful setVariable calls

    std::optional<std::string> variable(const std::string& name) const override {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    bool setVariable(const std::string& name, const std::string& value) override {
        if (refuseChanges) {
            return false;
        }
        variables[name] = value;
        ++changes;
        return true;
    }
    std::optional<std::string> modulePath() const override { return module; }
};

}  // namespace calyndra::test_support
