/*
 * Answers the add-in's calls to the spreadsheet and notes what was asked, so that a run can be
 * judged afterwards. MdCallBack12 checks the argument count, picks one helper by function number
 * and turns exceptions into return codes. The helpers share the single record returned by
 * standIn(). They only read its modulePath, phase and abort, so these have to be set before the
 * add-in is driven. A text handed out by getName belongs to the record until freeValues or reset()
 * deletes it.
 */
#include "excel_stand_in.hpp"

#include "oper_values.hpp"

#include <algorithm>
#include <exception>
#include <string>
#include <utility>

namespace calyndra::xll_host {

namespace {

using xll_cases::Value;

// Copies the arguments into values of our own, so the record does not point into the add-in's
// memory after the call. readOper throws on a null or malformed argument, and MdCallBack12 turns
// that into a return code.
std::vector<Value> readArguments(int count, xl::Oper12** arguments) {
    std::vector<Value> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(readOper(arguments[i]));
    }
    return values;
}

// A null result means there is nowhere to put the answer; the call itself still succeeds.
void answerNumber(xl::Oper12* result, double x) {
    if (result != nullptr) {
        result->xltype = xl::kTypeNum;
        result->val.num = x;
    }
}

void answerTrue(xl::Oper12* result) {
    if (result != nullptr) {
        result->xltype = xl::kTypeBool;
        result->val.xbool = 1;
    }
}

// kGetName: the add-in's path, in memory of ours that the add-in gives back with kFree.
int getName(StandInRecord& record, int count, xl::Oper12* result) {
    if (count != 0) {
        record.unexpected.push_back("kGetName: " + std::to_string(count) + " arguments, expected none");
        return xl::kRetInvCount;
    }
    if (result == nullptr) {
        record.unexpected.push_back("kGetName: no result to answer in");
        return xl::kRetFailed;
    }
    // A path too long for the interface throws here, before anything is allocated or recorded.
    const std::vector<xl::Char> counted = countedText(record.modulePath);
    auto* text = new xl::Char[counted.size()];
    std::copy(counted.begin(), counted.end(), text);
    // The set holds the exact address given out, which is how freeValues recognises the text
    // later.
    record.handedOut.insert(text);
    ++record.namesHandedOut;
    // kBitXLFree marks the text as memory the receiver must return through kFree; freeValues
    // refuses a value without it.
    result->xltype = xl::kTypeStr | xl::kBitXLFree;
    result->val.str = text;
    return xl::kRetSuccess;
}

// Deletes the texts that come back from the add-in. A bad value is noted and skipped, so the good
// ones after it are still freed, and the call reports success either way; mistakes show up only in
// the unexpected list.
int freeValues(StandInRecord& record, int count, xl::Oper12** arguments) {
    for (int i = 0; i < count; ++i) {
        xl::Oper12* value = arguments[i];
        if (value == nullptr || (value->xltype & xl::kBitXLFree) == 0 || xl::baseType(*value) != xl::kTypeStr) {
            record.unexpected.push_back("kFree: a value the host did not hand out with kBitXLFree");
            continue;
        }
        // Only an address still in the set is deleted, so a text given back twice is reported
        // instead of being deleted again.
        const auto found = record.handedOut.find(value->val.str);
        if (found == record.handedOut.end()) {
            record.unexpected.push_back("kFree: a text the host did not hand out, or gave back twice");
            continue;
        }
        // The array form matches the new[] in getName, and the entry goes last because the
        // iterator is still needed to reach the pointer.
        delete[] * found;
        record.handedOut.erase(found);
    }
    return xl::kRetSuccess;
}

// kMessage: (TRUE, text) shows the text in the status bar, (FALSE) clears it.
int message(StandInRecord& record, int count, xl::Oper12** arguments, xl::Oper12* result) {
    const std::vector<Value> values = readArguments(count, arguments);
    // The count is tested first, so values is never indexed past its end.
    if (count == 2 && values[0].kind == Value::Kind::Logical && values[0].logical &&
        values[1].kind == Value::Kind::Text) {
        record.statusChanges.push_back({record.phase, values[1].text});
    } else if (count == 1 && values[0].kind == Value::Kind::Logical && !values[0].logical) {
        record.statusChanges.push_back({record.phase, std::nullopt});
    } else {
        record.unexpected.push_back("kMessage: arguments other than (TRUE, text) or (FALSE)");
        return xl::kRetInvXloper;
    }
    answerTrue(result);
    return xl::kRetSuccess;
}

// Notes the call with all its arguments and answers with the procedure's id. Repeated
// registrations are each recorded, but share one id.
int registerFunction(StandInRecord& record, int count, xl::Oper12** arguments, xl::Oper12* result) {
    RegisterCall call{record.phase, readArguments(count, arguments), 0};
    // The procedure is the second argument; the host keeps one id per procedure.
    const std::string procedure =
        call.arguments.size() > 1 && call.arguments[1].kind == Value::Kind::Text ? call.arguments[1].text : "";
    // try_emplace leaves an existing entry alone, so a procedure registered again gets its earlier
    // id.
    auto [id, added] = record.idByProcedure.try_emplace(procedure, 0.0);
    if (added) {
        // The size already includes the new entry: the first procedure gets 1007, the second 2007.
        // Entries are not removed one by one, so no two procedures share an id.
        id->second = static_cast<double>(record.idByProcedure.size()) * 1000.0 + 7.0;
    }
    call.id = id->second;
    record.registrations.push_back(std::move(call));
    answerNumber(result, id->second);
    return xl::kRetSuccess;
}

// Leaves idByProcedure untouched, so registering the procedure again after this yields the same
// id.
int unregisterFunction(StandInRecord& record, int count, xl::Oper12** arguments, xl::Oper12* result) {
    record.unregistrations.push_back({record.phase, readArguments(count, arguments)});
    answerTrue(result);
    return xl::kRetSuccess;
}

// kAbort without an argument: the pending break, kept for the rest of the recalculation.
int abortQuery(StandInRecord& record, int count, xl::Oper12* result) {
    // Counted before the argument check, so refused queries are included.
    ++record.abortQueries;
    if (count != 0) {
        record.unexpected.push_back("kAbort: " + std::to_string(count) + " arguments; the break must be kept");
        return xl::kRetInvCount;
    }
    if (result != nullptr) {
        result->xltype = xl::kTypeBool;
        result->val.xbool = record.abort ? 1 : 0;
    }
    return xl::kRetSuccess;
}

// kCaller: a one-cell reference on the current sheet, A1.
int caller(StandInRecord& record, xl::Oper12* result) {
    ++record.callerCalls;
    if (result != nullptr) {
        result->xltype = xl::kTypeSRef;
        result->val.sref.count = 1;
        result->val.sref.ref = xl::Ref{0, 0, 0, 0};
    }
    return xl::kRetSuccess;
}

}  // namespace

// The texts are deleted first, because the assignment that follows empties the set and would lose
// their addresses. It also clears modulePath, phase and abort, which must be set again before the
// next run.
void StandInRecord::reset() {
    for (const xl::Char* text : handedOut) {
        delete[] text;
    }
    *this = StandInRecord();
}

// The record is created on the first call and lives until the process ends.
StandInRecord& standIn() {
    static StandInRecord record;
    return record;
}

}  // namespace calyndra::xll_host

extern "C" __declspec(dllexport) int __stdcall MdCallBack12(int function, int count,
                                                            calyndra::platform::xl::Oper12** arguments,
                                                            calyndra::platform::xl::Oper12* result) {
    namespace xl = calyndra::platform::xl;
    using namespace calyndra::xll_host;
    StandInRecord& record = standIn();
    // Runs before any helper, so they can index arguments up to count. A null argument array is
    // accepted only when count is 0.
    if (count < 0 || count > xl::kMaxArguments || (count > 0 && arguments == nullptr)) {
        record.unexpected.push_back("function " + std::to_string(function) + ": a bad argument count " +
                                    std::to_string(count));
        return xl::kRetInvCount;
    }
    // The caller sits behind a C interface, so no exception may leave this function; a value that
    // cannot be read becomes an entry in unexpected and an error code.
    try {
        switch (function) {
            case xl::kGetName: return getName(record, count, result);
            case xl::kFree: return freeValues(record, count, arguments);
            case xl::kMessage: return message(record, count, arguments, result);
            case xl::kRegister: return registerFunction(record, count, arguments, result);
            case xl::kUnregister: return unregisterFunction(record, count, arguments, result);
            case xl::kCaller: return caller(record, result);
            case xl::kAbort: return abortQuery(record, count, result);
            default:
                record.unexpected.push_back("function " + std::to_string(function) + ": not served by the host");
                return xl::kRetInvXlfn;
        }
    } catch (const std::exception& e) {
        record.unexpected.push_back("function " + std::to_string(function) + ": " + e.what());
        return xl::kRetInvXloper;
    }
}
