/*
 * Checks how a function record becomes the argument list for the host's registration call.
 * registerArguments turns the record and the module path into a flat list of XlfOper values and
 * throws on a record it cannot express. registerTypeText gives the type text, the third value of
 * that list, by itself.
 */
#include "platform/windows/register_call.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::platform {
namespace {

ExcelFunctionRegistration twoArgumentRecord() {
    ExcelFunctionRegistration r;
    r.exportedName = "xlF";
    r.excelName = "vantorelF";
    r.helpText = "Does F";
    r.category = "Vantorel";
    r.arguments = {{"a", "First", std::string(kXlfOperType)}, {"b", "Second", std::string(kXlfOperType)}};
    return r;
}

TEST(RegisterCallTest, PassesTheRecordInTheHostsOrder) {
    const std::vector<XlfOper> arguments = registerArguments(twoArgumentRecord(), "C:\\addins\\Calyndra64.xll");
    // QQQ is the return type followed by one letter per argument. Ten values are fixed and the
    // argument helps follow them, so two arguments make 12.
    const std::vector<XlfOper> expected{
        XlfOper::text("C:\\addins\\Calyndra64.xll"),
        XlfOper::text("xlF"),
        XlfOper::text("QQQ"),
        XlfOper::text("vantorelF"),
        XlfOper::text("a,b"),
        XlfOper::number(1.0),
        XlfOper::text("Vantorel"),
        XlfOper::missing(),
        XlfOper::text(""),
        XlfOper::text("Does F"),
        XlfOper::text("First"),
        XlfOper::text("Second"),
    };
    EXPECT_EQ(arguments, expected);
}

TEST(RegisterCallTest, TypeTextCarriesTheFlags) {
    ExcelFunctionRegistration r = twoArgumentRecord();
    r.isVolatile = true;
    r.threadSafe = true;
    r.clusterSafe = true;
    r.macroSheetEquivalent = true;
    EXPECT_EQ(registerTypeText(r), "QQQ!#$&");
}

TEST(RegisterCallTest, RefusesWhatTheHostCannotTake) {
    // Each copy of the valid record is spoiled in one respect, so a throw has one cause.
    std::vector<ExcelFunctionRegistration> refused(5, twoArgumentRecord());
    refused[0].asynchronous = true;
    refused[1].arguments[1].type = "XLF_DOUBLE";
    refused[2].returnTypeCode = "B";
    refused[3].helpText = std::string(kMaxRegisterTextLength + 1, 'h');
    refused[4].arguments.resize(250, refused[4].arguments[0]);
    for (const auto& r : refused) {
        EXPECT_THROW(registerArguments(r, "C:\\a.xll"), std::invalid_argument);
    }
    // The longest text the host takes passes.
    ExcelFunctionRegistration longest = twoArgumentRecord();
    // One character fewer than the refused text above, which makes the limit inclusive.
    longest.arguments[0].helpText = std::string(kMaxRegisterTextLength, 'h');
    EXPECT_NO_THROW(registerArguments(longest, "C:\\a.xll"));
}

}  // namespace
}  // namespace calyndra::platform
