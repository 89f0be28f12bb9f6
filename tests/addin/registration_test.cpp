#include "addin/registration.hpp"

#include "../platform/fake_host.hpp"
#include "platform/lifecycle.hpp"
#include "platform/windows/register_call.hpp"
#include "support/scoped_current_host.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace calyndra::addin {
namespace {

using platform::ExcelFunctionRegistration;
using platform::ExcelFunctionRegistrationRegistry;

// Name and help text of every argument, word for word as the function wizard shows them.
const std::vector<std::pair<std::string, std::string>> kArguments = {
    {"times", "Vector (column or row) of observation times"},
    {"probabilities", "Matrix with observed probability distributions (in rows)"},
    {"nbrSurveys", "Vector (column or row) of numbers of surveys (OPTIONAL; defaults to 1 in every year)"},
    {"extrapT", "Number of extrapolation periods (OPTIONAL; defaults to 0, i.e. interpolation only)"},
    {"confLevel",
     "Confidence level, 1 - alpha, for confidence intervals. Must be larger than 0 and lower than 1 (OPTIONAL; "
     "defaults to 0.95)"},
    {"memory", "Memory length (OPTIONAL; defaults to 0)"},
    {"bootstrIters",
     "Number of bootstrapping iterations; pass 0 for analytic confidence intervals (OPTIONAL; defaults to 0)"},
    {"useMMA",
     "Use the Method of Moving Asymptotes optimisation algorithm to obtain an initial guess for transition matrix "
     "(if True), or rely on the model's guessing algorithm (if False). OPTIONAL; defaults to True"},
    {"Starts",
     "Number of starting points of the global fit, the first being the fit of vantorelCSM; a whole number from 1 "
     "to 1000 (OPTIONAL; defaults to 20)"},
};

struct ExpectedRecord {
    std::string exportedName;
    std::string excelName;
    std::string helpText;
    std::size_t argumentCount;  // the first ones of kArguments
    std::string typeText;       // one Q for the result and one per argument: the export's arity
};

const std::vector<ExpectedRecord> kExpected = {
    {"xlCSM", "vantorelCSM",
     "Estimate Cross-sectional Markov Model to observed data and extrapolate the probability distributions.", 8,
     "QQQQQQQQQ"},
    {"xlMLR", "vantorelMLR", "Extrapolate observed data using Multinomial Logistic Regression", 5, "QQQQQQ"},
    {"xlCSMGlobal", "vantorelCSMGlobal",
     "Estimate Cross-sectional Markov Model to observed data from many starting points, keeping the best fit, and "
     "extrapolate the probability distributions.",
     9, "QQQQQQQQQQ"},
};

void expectRecord(const ExcelFunctionRegistration& actual, const ExpectedRecord& expected) {
    SCOPED_TRACE(expected.excelName);
    EXPECT_EQ(actual.exportedName, expected.exportedName);
    EXPECT_EQ(actual.excelName, expected.excelName);
    EXPECT_EQ(actual.helpText, expected.helpText);
    EXPECT_EQ(actual.category, "Vantorel");
    ASSERT_EQ(actual.arguments.size(), expected.argumentCount);
    for (std::size_t i = 0; i < expected.argumentCount; ++i) {
        SCOPED_TRACE("argument " + std::to_string(i + 1));
        EXPECT_EQ(actual.arguments[i].name, kArguments[i].first);
        EXPECT_EQ(actual.arguments[i].helpText, kArguments[i].second);
        EXPECT_EQ(actual.arguments[i].type, "XLF_OPER");
    }
    EXPECT_FALSE(actual.isVolatile);
    EXPECT_FALSE(actual.threadSafe);
    EXPECT_EQ(actual.returnTypeCode, "");
    EXPECT_EQ(actual.helpTopic, "");
    EXPECT_FALSE(actual.asynchronous);
    EXPECT_FALSE(actual.macroSheetEquivalent);
    EXPECT_FALSE(actual.clusterSafe);
}

// The registry is read before this test calls anything of the add-in: the records must
// have been put there while the program was loaded.
TEST(WorksheetFunctionRegistrationsTest, AreInTheProcessRegistryFromLoadWordForWord) {
    const std::vector<ExcelFunctionRegistration> atStart = ExcelFunctionRegistrationRegistry::instance().records();

    ASSERT_EQ(atStart.size(), kExpected.size());
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        expectRecord(atStart[i], kExpected[i]);
    }

    const auto& fromAccessor = worksheetFunctionRegistrations();
    ASSERT_EQ(fromAccessor.size(), kExpected.size());
    for (std::size_t i = 0; i < kExpected.size(); ++i) {
        expectRecord(fromAccessor[i], kExpected[i]);
    }
    EXPECT_EQ(ExcelFunctionRegistrationRegistry::instance().records().size(), kExpected.size())
        << "the accessor must not register the records a second time";
}

// The spreadsheet takes texts of at most 255 characters in a register call; the useMMA
// help is the longest. The type text must declare as many arguments as the export takes,
// or the spreadsheet would call it with the wrong number of pointers.
TEST(WorksheetFunctionRegistrationsTest, FitTheSpreadsheetsRegisterCall) {
    const auto& records = worksheetFunctionRegistrations();
    ASSERT_EQ(records.size(), kExpected.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        const auto& record = records[r];
        SCOPED_TRACE(record.excelName);
        std::vector<platform::XlfOper> arguments;
        ASSERT_NO_THROW(arguments = platform::registerArguments(record, "C:\\Calyndra64.xll"));
        ASSERT_EQ(arguments.size(), 10 + record.arguments.size());
        EXPECT_EQ(arguments[2], platform::XlfOper::text(kExpected[r].typeText));
        // Every text but the module path (index 0), apart from the register call's own check.
        for (std::size_t i = 1; i < arguments.size(); ++i) {
            if (arguments[i].kind() == platform::XlfOper::Kind::Text) {
                EXPECT_LE(arguments[i].toString().size(), platform::kMaxRegisterTextLength) << "argument " << i;
            }
        }
    }
}

// The whole path a spreadsheet takes: the exported open callback, the process registry and
// the real environment. It extends this process's PATH, which is put back afterwards.
TEST(WorksheetFunctionRegistrationsTest, OpeningTheAddinRegistersEveryFunctionWithTheHost) {
    (void)worksheetFunctionRegistrations();
    const char* path = std::getenv("PATH");
    const std::optional<std::string> savedPath = path == nullptr ? std::nullopt : std::optional<std::string>(path);
    test_support::FakeHost host;
    int opened = 0;
    {
        const test_support::ScopedCurrentHost current(&host);
        opened = platform::xlAutoOpen();
    }
    if (savedPath) {
        ::setenv("PATH", savedPath->c_str(), 1);
    }
    EXPECT_EQ(opened, 1);
    ASSERT_GE(host.calls.size(), 5U);
    const std::vector<std::string> tail(host.calls.end() - 5, host.calls.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "setStatusBar(Registering library...)",
                        "registerFunction(vantorelCSM)",
                        "registerFunction(vantorelMLR)",
                        "registerFunction(vantorelCSMGlobal)",
                        "clearStatusBar()",
                    }));
}

}  // namespace
}  // namespace calyndra::addin
