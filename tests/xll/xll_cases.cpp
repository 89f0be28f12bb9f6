// Writes the case file of the Windows add-in's end-to-end test (format in case_file.hpp):
// the registration records as the registry holds them, and a set of calls of vantorelCSM,
// vantorelCSMGlobal and vantorelMLR with arguments as the spreadsheet passes them, each
// with the result this Linux build gives. The Windows test host makes the same calls on the .xll and
// compares.
//
// Usage: xll_cases <case file to write> <examples folder>
//        xll_cases --exports   (the records' exported names, one per line, for the PE check)
#include "case_file.hpp"

#include "addin/registration.hpp"
#include "platform/host.hpp"
#include "platform/registration.hpp"
#include "platform/xlf_oper.hpp"

#include <boost/log/core.hpp>

#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace calyndra::xll_cases {
namespace {

using platform::XlErrorCode;
using platform::XlfOper;

// One of the example data sets: a comment line naming its source, a header, then one
// line per survey: the time, the K shares and the number of surveys.
struct Observations {
    std::vector<double> times;
    std::vector<std::vector<double>> shares;  // one distribution per time
    std::vector<double> surveys;
};

Observations readExample(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    Observations data;
    std::string line;
    bool sawHeader = false;
    while (std::getline(in, line)) {
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (!sawHeader) {
            sawHeader = true;
            continue;
        }
        std::vector<double> fields;
        std::istringstream cells(line);
        for (std::string cell; std::getline(cells, cell, ',');) {
            fields.push_back(std::stod(cell));
        }
        if (fields.size() < 4) {
            throw std::runtime_error(path + ": expected a time, at least two shares and a survey count in \"" + line +
                                     "\"");
        }
        data.times.push_back(fields.front());
        data.surveys.push_back(fields.back());
        data.shares.emplace_back(fields.begin() + 1, fields.end() - 1);
    }
    if (data.times.empty()) {
        throw std::runtime_error(path + " holds no observations");
    }
    return data;
}

std::int32_t count(std::size_t n) { return static_cast<std::int32_t>(n); }

XlfOper columnRange(const std::vector<double>& values) {
    XlfOper range = XlfOper::array(count(values.size()), 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        range.set(count(i), 0, XlfOper::number(values[i]));
    }
    return range;
}

XlfOper rowRange(const std::vector<double>& values) {
    XlfOper range = XlfOper::array(1, count(values.size()));
    for (std::size_t i = 0; i < values.size(); ++i) {
        range.set(0, count(i), XlfOper::number(values[i]));
    }
    return range;
}

XlfOper matrixRange(const std::vector<std::vector<double>>& rows) {
    XlfOper range = XlfOper::array(count(rows.size()), count(rows.front().size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        for (std::size_t j = 0; j < rows[i].size(); ++j) {
            range.set(count(i), count(j), XlfOper::number(rows[i][j]));
        }
    }
    return range;
}

// A copy of the range with one cell replaced.
XlfOper withCell(XlfOper range, std::int32_t row, std::int32_t column, XlfOper cell) {
    range.set(row, column, std::move(cell));
    return range;
}

// The host the Linux build runs under here: it answers the wizard and abort queries only.
class CaseHost final : public platform::Host {
public:
    bool inFunctionWizard = false;
    bool abort = false;

    bool abortRequested() override { return abort; }

    bool isCalledByFunctionWizard() const override { return inFunctionWizard; }
    void setStatusBar(const std::string&) override {}
    void clearStatusBar() override {}
    void registerFunction(const platform::ExcelFunctionRegistration&) override {}
    void unregisterFunction(const platform::ExcelFunctionRegistration&) override {}
    void writeDiagnostic(const std::string& line) override { std::cerr << line << "\n"; }
};

struct Call {
    std::string label;
    std::string function;
    bool wizard = false;
    std::vector<XlfOper> arguments;  // every declared argument, omitted ones as missing
    bool abort = false;              // Esc pressed: the call must stop with an error text
};

Call stopped(Call call) {
    call.label += ", stopped with Esc";
    call.abort = true;
    return call;
}

// The eight arguments of vantorelCSM and the five of vantorelMLR, missing until set.
struct CsmArguments {
    XlfOper times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA;

    Call call(std::string label, bool wizard = false) const {
        return {std::move(label),
                "vantorelCSM",
                wizard,
                {times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA}};
    }
    // vantorelCSMGlobal takes the same eight, then Starts.
    Call global(std::string label, XlfOper starts, bool wizard = false) const {
        return {
            std::move(label),
            "vantorelCSMGlobal",
            wizard,
            {times, probabilities, nbrSurveys, extrapT, confLevel, memory, bootstrIters, useMMA, std::move(starts)}};
    }
};

struct MlrArguments {
    XlfOper times, probabilities, nbrSurveys, extrapT, confLevel;

    Call call(std::string label, bool wizard = false) const {
        return {std::move(label), "vantorelMLR", wizard, {times, probabilities, nbrSurveys, extrapT, confLevel}};
    }
};

XlfOper num(double x) { return XlfOper::number(x); }

// CSM on the three-category housing data (15 surveys), MLR on the four-category commute
// data (19 surveys): small enough that the whole run under Wine takes seconds.
std::vector<Call> calls(const Observations& housing, const Observations& commute) {
    std::vector<Call> all;

    CsmArguments csm;
    csm.times = columnRange(housing.times);
    csm.probabilities = matrixRange(housing.shares);
    csm.nbrSurveys = columnRange(housing.surveys);

    {
        CsmArguments c = csm;
        c.extrapT = num(5);
        all.push_back(c.call("CSM column ranges, 5 periods, analytic bounds"));
    }
    {
        CsmArguments c = csm;
        c.times = rowRange(housing.times);
        c.nbrSurveys = rowRange(housing.surveys);
        c.extrapT = num(3);
        c.confLevel = num(0.9);
        c.useMMA = XlfOper::logical(true);
        all.push_back(c.call("CSM row ranges of times and surveys, confLevel 0.9, useMMA TRUE"));
    }
    {
        CsmArguments c = csm;
        c.nbrSurveys = XlfOper::missing();
        all.push_back(c.call("CSM with every optional argument omitted"));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(4);
        c.confLevel = num(0.8);
        c.memory = num(0);
        c.bootstrIters = num(0);
        c.useMMA = XlfOper::logical(false);
        all.push_back(c.call("CSM with every argument given, useMMA FALSE"));
    }
    // Each number argument given as a text, the others omitted.
    const std::vector<std::tuple<const char*, XlfOper CsmArguments::*, const char*>> asText = {
        {"extrapT", &CsmArguments::extrapT, "4"},
        {"confLevel", &CsmArguments::confLevel, "0.9"},
        {"memory", &CsmArguments::memory, "0"},
        {"bootstrIters", &CsmArguments::bootstrIters, "0"}};
    for (const auto& [name, member, text] : asText) {
        CsmArguments c = csm;
        c.*member = XlfOper::text(text);
        all.push_back(c.call(std::string("CSM with ") + name + " given as the text \"" + text + "\""));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(2);
        c.times = withCell(csm.times, 0, 0, XlfOper::text("2005"));
        all.push_back(c.call("CSM with a number as a text among the times"));
    }
    {
        CsmArguments c = csm;
        c.nbrSurveys = XlfOper::array(count(housing.surveys.size()), 1);
        for (std::size_t i = 0; i < housing.surveys.size(); ++i) {
            c.nbrSurveys.set(count(i), 0, XlfOper::text(std::to_string(housing.surveys[i])));
        }
        c.extrapT = num(2);
        all.push_back(c.call("CSM with nbrSurveys a range of texts"));
    }
    {
        CsmArguments c = csm;
        // "zéro €": the message quotes the text back, so it crosses UTF-16 both ways.
        c.times = withCell(csm.times, 3, 0, XlfOper::text("z\xc3\xa9ro \xe2\x82\xac"));
        all.push_back(c.call("CSM with a non-numeric text among the times"));
    }
    // Memory 1 on two categories (owners and the rest). With all three, the fit has 36
    // parameters for 45 shares and stops at the optimizer's evaluation cap on a local
    // optimum that the last bits of the logarithms decide, so builds with different
    // maths libraries land on different optima; with two both reach the same one. The
    // same holds for the replicates of a memory-1 bootstrap, so the bootstrap case below
    // has memory 0.
    CsmArguments twoCategories = csm;
    {
        std::vector<std::vector<double>> shares;
        for (const auto& row : housing.shares) {
            shares.push_back({row[0], 1.0 - row[0]});
        }
        twoCategories.probabilities = matrixRange(shares);
    }
    {
        CsmArguments c = twoCategories;
        c.extrapT = num(3);
        c.memory = num(1);
        all.push_back(c.call("CSM memory 1 on two categories, analytic bounds"));
    }
    {
        CsmArguments c = twoCategories;
        c.extrapT = num(3);
        c.memory = num(1);
        c.useMMA = XlfOper::logical(false);
        all.push_back(c.call("CSM memory 1 on two categories, useMMA FALSE"));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(3);
        c.bootstrIters = num(20);
        all.push_back(c.call("CSM memory 0, 20 bootstrap iterations"));
    }
    // Each optional argument as an empty cell, the others omitted.
    const std::vector<std::pair<const char*, XlfOper CsmArguments::*>> optional = {
        {"nbrSurveys", &CsmArguments::nbrSurveys},     {"extrapT", &CsmArguments::extrapT},
        {"confLevel", &CsmArguments::confLevel},       {"memory", &CsmArguments::memory},
        {"bootstrIters", &CsmArguments::bootstrIters}, {"useMMA", &CsmArguments::useMMA}};
    for (const auto& [name, member] : optional) {
        CsmArguments c = csm;
        c.*member = XlfOper::empty();
        all.push_back(c.call(std::string("CSM with ") + name + " an empty cell"));
    }
    {
        CsmArguments c = csm;
        c.probabilities = withCell(csm.probabilities, 2, 1, XlfOper::error(XlErrorCode::NA));
        all.push_back(c.call("CSM with #N/A in the probabilities range"));
    }
    {
        CsmArguments c = csm;
        c.times = withCell(csm.times, 4, 0, XlfOper::empty());
        all.push_back(c.call("CSM with an empty cell in the times range"));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(2);
        c.useMMA = XlfOper::error(XlErrorCode::NA);
        all.push_back(c.call("CSM with #N/A as useMMA"));
    }
    {
        CsmArguments c = csm;
        c.confLevel = num(1.5);
        all.push_back(c.call("CSM with confLevel 1.5"));
    }
    {
        CsmArguments c = csm;
        c.memory = num(-1);
        all.push_back(c.call("CSM with memory -1"));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(-1);
        all.push_back(c.call("CSM with extrapT -1"));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(5);
        all.push_back(c.call("CSM from the function wizard", true));
    }

    // vantorelCSMGlobal. Successful global fits, memory 1 on three categories among them:
    // every cell must agree as for vantorelCSM, but the KKT residual, which both builds must
    // show below a bound (result_comparison.hpp). The calls that end in a text still carry
    // all nine arguments through the export, omitted ones included.
    const auto globalFit = [&](const char* label, const CsmArguments& base, double memory, bool useMMA,
                               double bootstrIters, XlfOper starts) {
        CsmArguments c = base;
        c.extrapT = num(3);
        c.memory = num(memory);
        c.bootstrIters = num(bootstrIters);
        c.useMMA = XlfOper::logical(useMMA);
        all.push_back(c.global(label, std::move(starts)));
    };
    globalFit("CSM global, memory 0, 3 periods, Starts omitted", csm, 0, true, 0, XlfOper::missing());
    globalFit("CSM global, memory 0, useMMA FALSE, 5 starts", csm, 0, false, 0, num(5));
    globalFit("CSM global, memory 0, 4 bootstrap iterations, 3 starts", csm, 0, true, 4, num(3));
    globalFit("CSM global, memory 0, 1 start", csm, 0, true, 0, num(1));
    globalFit("CSM global, memory 1 on three categories, Starts omitted", csm, 1, true, 0, XlfOper::missing());
    // Start 0 is vantorelCSM's own fit, which at memory 1 on three categories lands where the
    // maths library decides (above): with useMMA FALSE it ends at 5.4049 here and at 5.7518
    // under Windows, so that start counts towards "Reached Best" on one build and, within
    // the threshold of the best, bounds the other's profile from inside. On two categories
    // it agrees.
    globalFit("CSM global, memory 1 on two categories, useMMA FALSE, 8 starts", twoCategories, 1, false, 0, num(8));
    globalFit("CSM global, memory 1 on two categories, 5 starts", twoCategories, 1, true, 0, num(5));
    {
        CsmArguments c = csm;
        c.extrapT = num(3);
        c.memory = num(-1);
        all.push_back(c.global("CSM global with memory -1, Starts omitted", XlfOper::missing()));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(3);
        c.memory = num(1);
        c.bootstrIters = num(-1);
        c.useMMA = XlfOper::logical(false);
        all.push_back(c.global("CSM global, memory 1 on three categories, bootstrIters -1, 8 starts", num(8)));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(3);
        c.memory = num(1);
        all.push_back(c.global("CSM global, memory 1 on three categories, Starts 0", num(0)));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(3);
        c.bootstrIters = num(4);
        all.push_back(c.global("CSM global, memory 0, 4 bootstrap iterations, Starts 2.5", num(2.5)));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(2);
        all.push_back(c.global("CSM global with Starts an empty cell", XlfOper::empty()));
    }
    // Starts that are refused before any fit.
    const std::vector<std::pair<const char*, XlfOper>> startsGiven = {
        {"0", num(0)},
        {"-1", num(-1)},
        {"2.5", num(2.5)},
        {"1001", num(1001)},
        {"the text \"abc\"", XlfOper::text("abc")},
        {"the text \"3\"", XlfOper::text("3")},
        {"TRUE", XlfOper::logical(true)},
        {"#N/A", XlfOper::error(XlErrorCode::NA)},
    };
    for (const auto& [name, starts] : startsGiven) {
        CsmArguments c = csm;
        c.extrapT = num(2);
        all.push_back(c.global(std::string("CSM global with Starts ") + name, starts));
    }
    {
        CsmArguments c = csm;
        c.extrapT = num(5);
        all.push_back(c.global("CSM global from the function wizard", num(5), true));
    }
    {
        // Esc: every kind of call stops at its first poll, the same text on both sides.
        CsmArguments c = csm;
        c.extrapT = num(3);
        c.memory = num(1);
        all.push_back(stopped(c.call("CSM memory 1")));
        all.push_back(stopped(c.global("CSM global memory 1", num(5))));
        c.memory = num(0);
        c.bootstrIters = num(20);
        all.push_back(stopped(c.call("CSM bootstrap")));
    }

    MlrArguments mlr;
    mlr.times = columnRange(commute.times);
    mlr.probabilities = matrixRange(commute.shares);
    mlr.nbrSurveys = columnRange(commute.surveys);

    {
        MlrArguments m = mlr;
        m.extrapT = columnRange({2020, 2025, 2030});
        all.push_back(m.call("MLR column ranges, a column of extrapolation times"));
    }
    {
        MlrArguments m = mlr;
        m.times = rowRange(commute.times);
        m.nbrSurveys = XlfOper::missing();
        m.extrapT = rowRange({2030, 2010.5, 1995});
        m.confLevel = num(0.9);
        all.push_back(m.call("MLR row ranges, unsorted extrapolation times, nbrSurveys omitted"));
    }
    {
        MlrArguments m = mlr;
        m.extrapT = XlfOper::text("2030");
        all.push_back(m.call("MLR with the extrapolation time given as a text"));
    }
    {
        MlrArguments m = mlr;
        m.confLevel = XlfOper::text("0.9");
        all.push_back(m.call("MLR with confLevel given as a text"));
    }
    {
        MlrArguments m = mlr;
        m.extrapT = num(2030);
        m.confLevel = num(0.99);
        all.push_back(m.call("MLR with one extrapolation time"));
    }
    {
        MlrArguments m = mlr;
        all.push_back(m.call("MLR with extrapT and confLevel omitted"));
    }
    {
        MlrArguments m = mlr;
        m.extrapT = XlfOper::fromRows({{num(2020), num(2021)}, {num(2022), num(2023)}});
        all.push_back(m.call("MLR with a 2 x 2 range as extrapT"));
    }
    {
        MlrArguments m = mlr;
        m.confLevel = num(0);
        all.push_back(m.call("MLR with confLevel 0"));
    }
    {
        MlrArguments m = mlr;
        m.confLevel = XlfOper::error(XlErrorCode::NA);
        all.push_back(m.call("MLR with #N/A as confLevel"));
    }
    {
        MlrArguments m = mlr;
        m.extrapT = columnRange({2020, 2025});
        m.extrapT.set(1, 0, XlfOper::error(XlErrorCode::Div0));
        all.push_back(m.call("MLR with #DIV/0! in the extrapT range"));
    }
    {
        MlrArguments m = mlr;
        m.confLevel = XlfOper::logical(true);
        all.push_back(m.call("MLR with the logical TRUE as confLevel"));
    }
    {
        MlrArguments m = mlr;
        m.extrapT = num(2030);
        all.push_back(m.call("MLR from the function wizard", true));
    }
    all.push_back(stopped(mlr.call("MLR")));
    return all;
}

Value toValue(const XlfOper& value) {
    switch (value.kind()) {
        case XlfOper::Kind::Number: return Value::ofNumber(value.toDouble());
        case XlfOper::Kind::Integer: return Value::ofInteger(value.toInt());
        case XlfOper::Kind::Text: return Value::ofText(value.toString());
        case XlfOper::Kind::Logical: return Value::ofLogical(value.toBool());
        case XlfOper::Kind::Error: return Value::ofError(std::string(platform::errorText(value.errorCode())));
        case XlfOper::Kind::Missing: return Value::ofMissing();
        case XlfOper::Kind::Empty: return Value::ofNil();
        case XlfOper::Kind::Array: {
            Value array = Value::ofArray(value.rows(), value.columns());
            for (std::int32_t i = 0; i < value.rows(); ++i) {
                for (std::int32_t j = 0; j < value.columns(); ++j) {
                    array.at(i, j) = toValue(value.at(i, j));
                }
            }
            return array;
        }
    }
    throw std::logic_error("unknown XlfOper kind");
}

Record toRecord(const platform::ExcelFunctionRegistration& r) {
    Record record;
    record.exportedName = r.exportedName;
    record.excelName = r.excelName;
    record.helpText = r.helpText;
    record.category = r.category;
    record.helpTopic = r.helpTopic;
    record.returnTypeCode = r.returnTypeCode;
    record.isVolatile = r.isVolatile;
    record.threadSafe = r.threadSafe;
    record.asynchronous = r.asynchronous;
    record.macroSheetEquivalent = r.macroSheetEquivalent;
    record.clusterSafe = r.clusterSafe;
    for (const auto& a : r.arguments) {
        record.arguments.push_back({a.name, a.helpText, a.type});
    }
    return record;
}

int printExports() {
    for (const auto& r : addin::worksheetFunctionRegistrations()) {
        std::cout << r.exportedName << "\n";
    }
    return 0;
}

int run(const std::string& output, const std::string& examples) {
    CaseFile file;
    // The records exactly as the add-in's registry holds them, in its order.
    addin::worksheetFunctionRegistrations();
    const auto& registry = platform::ExcelFunctionRegistrationRegistry::instance();
    for (const auto& r : registry.records()) {
        file.records.push_back(toRecord(r));
    }

    // The fits' log records say nothing the case file needs.
    boost::log::core::get()->set_logging_enabled(false);
    CaseHost host;
    platform::setCurrentHost(&host);
    const Observations housing = readExample(examples + "/housing_tenure.csv");
    const Observations commute = readExample(examples + "/commute_mode.csv");
    for (const Call& call : calls(housing, commute)) {
        const auto* record = registry.findByExcelName(call.function);
        if (record == nullptr) {
            throw std::runtime_error("no registration record for " + call.function);
        }
        host.inFunctionWizard = call.wizard;
        host.abort = call.abort;
        const XlfOper result = platform::invoke(*record, call.arguments);
        Case c;
        c.label = call.label;
        c.function = call.function;
        c.wizard = call.wizard;
        c.abort = call.abort;
        for (const XlfOper& argument : call.arguments) {
            c.arguments.push_back(toValue(argument));
        }
        c.result = toValue(result);
        std::cout << call.label << ": ";
        if (result.isArray()) {
            std::cout << result.rows() << " x " << result.columns() << " array\n";
        } else {
            std::cout << result << "\n";
        }
        file.cases.push_back(std::move(c));
    }
    platform::setCurrentHost(nullptr);

    std::ofstream out(output, std::ios::binary);
    out << "# The Windows add-in's end-to-end cases with the results of the Linux build; written by "
           "xll_cases.\n";
    write(out, file);
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + output);
    }
    std::cout << file.records.size() << " records and " << file.cases.size() << " cases written to " << output << "\n";
    return 0;
}

}  // namespace
}  // namespace calyndra::xll_cases

int main(int argc, char** argv) {
    const bool exports = argc == 2 && std::string(argv[1]) == "--exports";
    if (argc != 3 && !exports) {
        std::cerr << "usage: xll_cases <case file to write> <examples folder>\n"
                     "       xll_cases --exports\n";
        return 2;
    }
    try {
        return exports ? calyndra::xll_cases::printExports() : calyndra::xll_cases::run(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "xll_cases: " << e.what() << "\n";
        return 1;
    }
}
