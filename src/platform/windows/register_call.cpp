/*
 * Turns a registration record into the argument list for the host's register call.
 * registerArguments checks the argument count, joins the names, obtains the type text from
 * registerTypeText and passes the record's texts through a length check. A record that breaks one
 * of these limits ends in an exception, so no partial list is returned.
 */
#include "platform/windows/register_call.hpp"

#include "platform/windows/xlcall.hpp"

#include <stdexcept>

namespace calyndra::platform {

namespace {

// The fixed arguments before the argument help texts.
constexpr std::size_t kFixedRegisterArguments = 10;

XlfOper registerText(const ExcelFunctionRegistration& record, const std::string& text) {
    // The limit is inclusive and also covers the joined names: 26 names of 9 letters with 25
    // commas make 259 and are refused, however short each name is.
    if (text.size() > kMaxRegisterTextLength) {
        throw std::invalid_argument("Registration of " + record.excelName + " has a text of " +
                                    std::to_string(text.size()) + " characters, more than the " +
                                    std::to_string(kMaxRegisterTextLength) + " the spreadsheet accepts");
    }
    return XlfOper::text(text);
}

}  // namespace

std::string registerTypeText(const ExcelFunctionRegistration& record) {
    if (record.asynchronous) {
        throw std::invalid_argument("Registration of " + record.excelName +
                                    ": asynchronous functions are not supported");
    }
    // An empty return type is accepted and treated as "Q".
    if (!record.returnTypeCode.empty() && record.returnTypeCode != "Q") {
        throw std::invalid_argument("Registration of " + record.excelName + ": return type " + record.returnTypeCode +
                                    " is not supported");
    }
    // This first letter stands for the result. Two arguments on a volatile, thread-safe function
    // give "QQQ!$".
    std::string text = "Q";
    for (const auto& argument : record.arguments) {
        if (argument.type != kXlfOperType) {
            throw std::invalid_argument("Registration of " + record.excelName + ": argument type " + argument.type +
                                        " is not supported");
        }
        text += 'Q';
    }
    if (record.isVolatile) {
        text += '!';
    }
    if (record.macroSheetEquivalent) {
        text += '#';
    }
    if (record.threadSafe) {
        text += '$';
    }
    if (record.clusterSafe) {
        text += '&';
    }
    return text;
}

std::vector<XlfOper> registerArguments(const ExcelFunctionRegistration& record, const std::string& modulePath) {
    // Ten fixed entries leave room for 245 arguments; 246 would exceed the limit of 255.
    if (kFixedRegisterArguments + record.arguments.size() > static_cast<std::size_t>(xl::kMaxArguments)) {
        throw std::invalid_argument("Registration of " + record.excelName +
                                    " has more arguments than a call can carry");
    }
    std::string names;
    for (const auto& argument : record.arguments) {
        names += (names.empty() ? "" : ",") + argument.name;
    }
    // The host reads these by position, so the missing shortcut must keep its place or the help
    // topic and help texts would shift. Adding or removing an entry means changing
    // kFixedRegisterArguments too.
    std::vector<XlfOper> arguments{
        XlfOper::text(modulePath),  // a file path may be longer than the other texts
        registerText(record, record.exportedName),
        registerText(record, registerTypeText(record)),
        registerText(record, record.excelName),
        registerText(record, names),
        XlfOper::number(1.0),
        registerText(record, record.category),
        XlfOper::missing(),
        registerText(record, record.helpTopic),
        registerText(record, record.helpText),
    };
    for (const auto& argument : record.arguments) {
        // An empty help text is still added, which keeps the later ones aligned with their
        // arguments.
        arguments.push_back(registerText(record, argument.helpText));
    }
    return arguments;
}

}  // namespace calyndra::platform
