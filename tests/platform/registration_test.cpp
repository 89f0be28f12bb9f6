/*
 * Checks the registry of function records and the call through a record. add keeps records in
 * order and refuses empty or repeated names, two lookups find them by Excel name or exported name,
 * and invoke fits the given arguments to the declared ones before it calls the record's invoker.
 */
#include "platform/registration.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::platform {
namespace {

ExcelFunctionRegistration record(const char* exported, const char* excel, std::size_t argumentCount = 0) {
    ExcelFunctionRegistration r;
    r.exportedName = exported;
    r.excelName = excel;
    r.arguments.resize(argumentCount, ExcelFunctionArgument{"x", "", std::string(kXlfOperType)});
    return r;
}

TEST(ExcelFunctionRegistrationRegistryTest, KeepsRecordsInCreationOrderAndFindsThemByEitherName) {
    ExcelFunctionRegistrationRegistry registry;
    registry.add(record("xlB", "functionB"));
    registry.add(record("xlA", "functionA"));

    ASSERT_EQ(registry.records().size(), 2U);
    EXPECT_EQ(registry.records()[0].exportedName, "xlB");
    EXPECT_EQ(registry.records()[1].exportedName, "xlA");
    // Formulas name functions in any letter case.
    const ExcelFunctionRegistration* found = registry.findByExcelName("FUNCTIONa");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->exportedName, "xlA");
    EXPECT_EQ(registry.findByExcelName("functionC"), nullptr);
    // A prefix of a registered name is no match; the whole name has to agree.
    EXPECT_EQ(registry.findByExcelName("function"), nullptr);
    // A DLL's export names are exact.
    ASSERT_NE(registry.findByExportedName("xlB"), nullptr);
    EXPECT_EQ(registry.findByExportedName("xlB")->excelName, "functionB");
    EXPECT_EQ(registry.findByExportedName("XLB"), nullptr);
    EXPECT_EQ(registry.findByExportedName("functionB"), nullptr);
}

TEST(ExcelFunctionRegistrationRegistryTest, RejectsMissingAndRepeatedNames) {
    struct Case {
        const char* name;
        ExcelFunctionRegistration rejected;
    };
    // Each record is wrong in one respect beside the registered xlA / functionA. The last must
    // fail because lookups by Excel name ignore case and could not tell functionA from FunctionA.
    const std::vector<Case> cases = {
        {"no exported name", record("", "functionB")},
        {"no Excel name", record("xlB", "")},
        {"exported name taken", record("xlA", "functionB")},
        {"Excel name taken in another case", record("xlB", "FunctionA")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExcelFunctionRegistrationRegistry registry;
        registry.add(record("xlA", "functionA"));
        EXPECT_THROW(registry.add(c.rejected), std::invalid_argument);
        // A refused record leaves the registry as it was.
        EXPECT_EQ(registry.records().size(), 1U);
    }
}

TEST(InvokeTest, PassesOneValuePerDeclaredArgumentWithOmittedOnesMissing) {
    ExcelFunctionRegistration r = record("xlF", "functionF", 3);
    std::vector<XlfOper> received;
    r.invoker = [&received](const std::vector<XlfOper>& arguments) {
        received = arguments;
        return XlfOper::number(7.0);
    };

    EXPECT_EQ(invoke(r, {XlfOper::number(1.0)}), XlfOper::number(7.0));
    // One argument for three declared is padded with missing values to three. The extra
    // parentheses keep the commas in the braces from splitting the macro's arguments.
    EXPECT_EQ(received, (std::vector<XlfOper>{XlfOper::number(1.0), XlfOper::missing(), XlfOper::missing()}));

    const std::vector<XlfOper> all = {XlfOper::number(1.0), XlfOper::text("a"), XlfOper::logical(true)};
    invoke(r, all);
    EXPECT_EQ(received, all);
}

TEST(InvokeTest, RefusesTooManyArgumentsAndAMissingInvoker) {
    ExcelFunctionRegistration r = record("xlF", "functionF", 1);
    r.invoker = [](const std::vector<XlfOper>&) { return XlfOper::number(0.0); };
    try {
        invoke(r, {XlfOper::number(1.0), XlfOper::number(2.0)});
        FAIL() << "two arguments for one were accepted";
    } catch (const std::runtime_error& e) {
        // The exact text matters here, including the singular for a limit of 1, so the exception
        // is caught by hand.
        EXPECT_STREQ(e.what(), "functionF takes at most 1 argument but was given 2");
    }

    r.invoker = nullptr;
    // An empty list is acceptable for one declared argument, so the throw comes from the absent
    // invoker.
    EXPECT_THROW(invoke(r, {}), std::logic_error);
}

}  // namespace
}  // namespace calyndra::platform
