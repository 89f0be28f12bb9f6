/*
 * Checks how the add-in's open, remove and close steps drive a host, by comparing the exact
 * sequence of calls that a recording fake receives. Open extends PATH on its first run and
 * registers the functions; remove only leaves a mark, and close unregisters when that mark is set.
 * Failures are injected through the fakes, and the expected outcome is a return code plus
 * diagnostics rather than an exception. The last tests go through the free entry points, which
 * take no host argument and use the current one.
 */
#include "platform/lifecycle.hpp"

#include "fake_host.hpp"
#include "support/scoped_current_host.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace calyndra::platform {
namespace {

using test_support::FakeEnvironment;
using test_support::FakeHost;
using Lines = std::vector<std::string>;

const std::string kModule = R"(C:\Addins\Calyndra\Calyndra64.xll)";
const std::string kModuleDirectory = R"(C:\Addins\Calyndra)";
const std::string kOldPath = R"(C:\Windows\system32;C:\Windows)";

// Fills only the two names; the host fake logs the Excel name, so that is the one seen in the
// expected calls.
ExcelFunctionRegistration record(const char* exported, const char* excel) {
    ExcelFunctionRegistration r;
    r.exportedName = exported;
    r.excelName = excel;
    return r;
}

// Two records under their own names, so that the order of registration shows.
class LifecycleTest : public ::testing::Test {
protected:
    // The members, lifecycle included, are built before this body runs, so the tests rely on the
    // lifecycle seeing records and variables added afterwards.
    LifecycleTest() {
        registry.add(record("xlFirst", "firstFunction"));
        registry.add(record("xlSecond", "secondFunction"));
        environment.variables["PATH"] = kOldPath;
        environment.module = kModule;
    }

    ExcelFunctionRegistrationRegistry registry;
    FakeEnvironment environment;
    FakeHost host;
    // Declared after the registry and the environment because its initialiser uses both.
    AddinLifecycle lifecycle{registry, environment};
};

// The calls every successful open ends with, whatever happened to PATH before them.
const Lines kRegistrationCalls = {
    "setStatusBar(Registering library...)",
    "registerFunction(firstFunction)",
    "registerFunction(secondFunction)",
    "clearStatusBar()",
};

TEST_F(LifecycleTest, FirstOpenAppendsTheDirectoryToPathThenRegistersEveryRecordInOrder) {
    EXPECT_EQ(lifecycle.open(host), 1);

    // The module path is shown before PATH is changed. The blanks inside the parentheses belong to
    // the message, so they must match too.
    Lines expected = {"setStatusBar(" + kModule + ")", "writeDiagnostic( PATH set successfully )"};
    expected.insert(expected.end(), kRegistrationCalls.begin(), kRegistrationCalls.end());
    EXPECT_EQ(host.calls, expected);
    EXPECT_EQ(environment.variables["PATH"], kOldPath + ";" + kModuleDirectory);
}

TEST_F(LifecycleTest, LaterOpensRegisterAgainButLeavePathAlone) {
    ASSERT_EQ(lifecycle.open(host), 1);
    host.calls.clear();

    EXPECT_EQ(lifecycle.open(host), 1);
    EXPECT_EQ(lifecycle.open(host), 1);

    Lines expected = kRegistrationCalls;
    expected.insert(expected.end(), kRegistrationCalls.begin(), kRegistrationCalls.end());
    EXPECT_EQ(host.calls, expected);
    // Three opens, but a single successful change of the environment: the directory is not
    // appended again.
    EXPECT_EQ(environment.changes, 1);
    EXPECT_EQ(environment.variables["PATH"], kOldPath + ";" + kModuleDirectory);
}

struct PathCase {
    const char* name;
    std::optional<std::string> oldPath;  // nothing: PATH is not set at all
    std::optional<std::string> module;
    bool refuseChanges;
    Lines diagnostics;
    // PATH as it must read after open; nothing means it is still not set, which differs from an
    // empty string.
    std::optional<std::string> newPath;
};

TEST_F(LifecycleTest, PathProblemsOnlyWriteDiagnosticsAndTheFunctionsAreStillRegistered) {
    const std::string warning = " Warning: Unable to initialise PATH to directory of library ";
    const std::vector<PathCase> cases = {
        {"slash-separated Linux path",
         "/usr/bin:/bin",
         "/opt/calyndra/lib/libcalyndra.so",
         false,
         {" PATH set successfully "},
         "/usr/bin:/bin;/opt/calyndra/lib"},
        {"mixed separators: the last one counts",
         kOldPath,
         R"(C:\Addins/Calyndra\x64\Calyndra64.xll)",
         false,
         {" PATH set successfully "},
         kOldPath + R"(;C:\Addins/Calyndra\x64)"},
        {"empty PATH", "", kModule, false, {warning}, ""},
        {"PATH not set", std::nullopt, kModule, false, {warning}, std::nullopt},
        {"module path not found", kOldPath, std::nullopt, false, {" Could not attain path of DLL", warning}, kOldPath},
        {"module path without a directory",
         kOldPath,
         "Calyndra64.xll",
         false,
         {" Could not attain path of DLL", warning},
         kOldPath},
        {"PATH cannot be set",
         kOldPath,
         kModule,
         true,
         {" SetEnvironmentVariable failed to set PATH", warning},
         kOldPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnvironment env;
        // Leaving the key out keeps "not set" distinct from the case where PATH is set but empty.
        if (c.oldPath) {
            env.variables["PATH"] = *c.oldPath;
        }
        env.module = c.module;
        env.refuseChanges = c.refuseChanges;
        FakeHost fresh;
        // PATH is handled only on the first open, so each case needs its own lifecycle.
        AddinLifecycle freshLifecycle(registry, env);

        EXPECT_EQ(freshLifecycle.open(fresh), 1);

        EXPECT_EQ(fresh.diagnostics(), c.diagnostics);
        EXPECT_EQ(env.variable("PATH"), c.newPath);
        // Takes the last four calls, leaving out the status text and diagnostics of the PATH step,
        // which vary by case.
        const Lines tail(fresh.calls.end() - static_cast<std::ptrdiff_t>(kRegistrationCalls.size()), fresh.calls.end());
        EXPECT_EQ(tail, kRegistrationCalls);
    }
}

TEST_F(LifecycleTest, OpenReturnsZeroWhenTheHostFailsAndClearsTheStatusBar) {
    for (const char* failing : {"registerFunction", "setStatusBar", "writeDiagnostic"}) {
        SCOPED_TRACE(failing);
        // The copy has PATH and a module path, so open gets as far as writing the success
        // diagnostic and that failure can be triggered as well.
        FakeEnvironment env = environment;
        FakeHost fresh;
        // One throw is enough: the failing call is not recorded, and open must still reach the
        // clearing call afterwards.
        fresh.failures[failing] = 1;
        AddinLifecycle freshLifecycle(registry, env);

        EXPECT_EQ(freshLifecycle.open(fresh), 0);
        ASSERT_FALSE(fresh.calls.empty());
        EXPECT_EQ(fresh.calls.back(), "clearStatusBar()");
    }
}

TEST_F(LifecycleTest, RemoveThenCloseUnregistersEveryRecordOnce) {
    // No open comes first, so unregistering depends on the mark left here and not on an earlier
    // registration.
    EXPECT_EQ(lifecycle.remove(host), 1);
    EXPECT_EQ(lifecycle.close(host), 1);
    EXPECT_EQ(host.calls, (Lines{
                              "writeDiagnostic(Addin being unloaded)",
                              "writeDiagnostic(Releasing resources)",
                              "unregisterFunction(firstFunction)",
                              "unregisterFunction(secondFunction)",
                          }));

    // Close releases the mark: a later close without remove unregisters nothing.
    host.calls.clear();
    EXPECT_EQ(lifecycle.close(host), 1);
    EXPECT_EQ(host.calls, (Lines{"writeDiagnostic(Releasing resources)"}));
}

TEST_F(LifecycleTest, CloseWithoutRemoveKeepsTheFunctionsRegistered) {
    ASSERT_EQ(lifecycle.open(host), 1);
    host.calls.clear();

    EXPECT_EQ(lifecycle.close(host), 1);
    EXPECT_EQ(host.calls, (Lines{"writeDiagnostic(Releasing resources)"}));
}

TEST_F(LifecycleTest, FailedRemoveReportsItAndDoesNotMark) {
    // The single failure is used up by the first message of remove, so its error message and the
    // later one from close get through.
    host.failures["writeDiagnostic"] = 1;

    EXPECT_EQ(lifecycle.remove(host), 1);
    EXPECT_EQ(lifecycle.close(host), 1);
    EXPECT_EQ(host.diagnostics(), (Lines{"Something bad happened in xlAutoRemove", "Releasing resources"}));
    // The diagnostics filter would hide unregister calls; a total of two calls, both diagnostics,
    // rules them out.
    EXPECT_EQ(host.calls.size(), 2U) << "nothing is unregistered";
}

TEST_F(LifecycleTest, FailedCloseReportsItAndStillReturnsOne) {
    ASSERT_EQ(lifecycle.remove(host), 1);
    // The throw comes after the releasing message, so the error line is expected last.
    host.failures["unregisterFunction"] = 1;

    EXPECT_EQ(lifecycle.close(host), 1);
    EXPECT_EQ(host.diagnostics(),
              (Lines{"Addin being unloaded", "Releasing resources", "Something bad happened in xlAutoClose"}));
}

TEST(ModuleDirectoryTest, IsEverythingBeforeTheLastSeparator) {
    EXPECT_EQ(moduleDirectory(R"(C:\Addins\Calyndra64.xll)"), R"(C:\Addins)");
    EXPECT_EQ(moduleDirectory("/opt/calyndra/calyndra"), "/opt/calyndra");
    // The separator itself is dropped, even directly after a drive letter.
    EXPECT_EQ(moduleDirectory(R"(C:\Calyndra64.xll)"), "C:");
    // No separator gives no value rather than an empty directory, which open reports as a path it
    // could not attain.
    EXPECT_EQ(moduleDirectory("Calyndra64.xll"), std::nullopt);
    EXPECT_EQ(moduleDirectory(""), std::nullopt);
}

TEST(ProcessHostTest, WithoutAHostOpenFailsAndRemoveAndCloseDoNothing) {
    const test_support::ScopedCurrentHost none(nullptr);
    EXPECT_EQ(xlAutoOpen(), 0);
    EXPECT_EQ(xlAutoRemove(), 1);
    EXPECT_EQ(xlAutoClose(), 1);
    EXPECT_FALSE(calledByFunctionWizard());
}

TEST(ProcessHostTest, FunctionWizardQueryAsksTheCurrentHost) {
    FakeHost host;
    const test_support::ScopedCurrentHost current(&host);
    EXPECT_FALSE(calledByFunctionWizard());
    // Changed between two queries to show that the answer is asked for anew and not remembered.
    host.inFunctionWizard = true;
    EXPECT_TRUE(calledByFunctionWizard());
}

TEST(ProcessHostTest, GenDocDoesNothing) {
    FakeHost host;
    const test_support::ScopedCurrentHost current(&host);
    xlwGenDoc();
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace calyndra::platform
