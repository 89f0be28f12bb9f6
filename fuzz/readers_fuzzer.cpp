// The worksheet functions vantorelCSM, vantorelCSMGlobal and vantorelMLR (xlCSM,
// xlCSMGlobal, xlMLR) on worksheet values built from the input, as the spreadsheet or the
// command-line tool would pass them: every argument is any kind of value (numbers of any
// bit pattern, texts, logicals, error values, integers, missing, empty) or an array of
// such values, and the data arguments are often a plausible series (increasing years,
// rows of shares, survey counts) with some cells replaced. Every failure must be an
// "Error: ..." text (or one of the functions' messages); "Internal error", an exception,
// a sanitizer report or a crash is a finding. Calls beyond the limits of harness.hpp are
// not made.
#include "harness.hpp"

#include "addin/csm_function.hpp"
#include "addin/mlr_function.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <string>
#include <vector>

using namespace calyndra;
using platform::XlErrorCode;
using platform::XlfOper;

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

double specialNumber(FuzzedDataProvider& in) {
    return in.PickValueInArray({0.0,
                                -0.0,
                                1.0,
                                -1.0,
                                0.5,
                                1e-300,
                                5e-324,
                                1e300,
                                1.7976931348623157e308,
                                -1e308,
                                kInf,
                                -kInf,
                                std::numeric_limits<double>::quiet_NaN(),
                                2147483647.0,
                                2147483648.0,
                                -2147483649.0,
                                4294967296.0,
                                0x1p63,
                                0x1p64,
                                -0x1p63,
                                1048576.0,
                                1e7,
                                1e7 + 1,
                                2020.0,
                                2020.5,
                                0.95,
                                0.999999999999,
                                1e-17});
}

XlfOper scalar(FuzzedDataProvider& in) {
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
        case 0: return XlfOper::number(in.ConsumeFloatingPoint<double>());
        case 1: return XlfOper::number(std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>()));
        case 2:
        case 3: return XlfOper::number(specialNumber(in));
        case 4: return XlfOper::number(in.ConsumeIntegralInRange<int>(-3, 130));  // counts, memory, periods, starts
        case 5: return XlfOper::number(in.ConsumeIntegralInRange<int>(0, 100) / 100.0);  // shares, levels
        case 6: return XlfOper::text(in.ConsumeRandomLengthString(24));
        case 7: return XlfOper::logical(in.ConsumeBool());
        case 8:
            return XlfOper::error(
                in.PickValueInArray({XlErrorCode::Null, XlErrorCode::Div0, XlErrorCode::Value, XlErrorCode::Ref,
                                     XlErrorCode::Name, XlErrorCode::Num, XlErrorCode::NA}));
        case 9: return XlfOper::missing();
        case 10: return XlfOper::empty();
        default:
            return XlfOper::integer(in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-3, 130)
                                                     : in.ConsumeIntegral<std::int32_t>());
    }
}

XlfOper array(FuzzedDataProvider& in) {
    const auto rows = in.ConsumeIntegralInRange<std::int32_t>(1, 8);
    const auto columns = in.ConsumeIntegralInRange<std::int32_t>(1, 6);
    XlfOper value = XlfOper::array(rows, columns);
    for (std::int32_t r = 0; r < rows; ++r) {
        for (std::int32_t c = 0; c < columns; ++c) {
            value.set(r, c, scalar(in));
        }
    }
    return value;
}

XlfOper anyValue(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<int>(0, 3) == 3 ? array(in) : scalar(in); }

// True now and then. An input that has run out gives false, so that its remaining values
// stay plausible.
bool rarely(FuzzedDataProvider& in, int oneIn) { return in.ConsumeIntegralInRange<int>(1, oneIn) == oneIn; }

// A cell of a plausible series, now and then replaced by any value.
XlfOper cell(FuzzedDataProvider& in, double plausible) {
    return rarely(in, 48) ? scalar(in) : XlfOper::number(plausible);
}

// The first three arguments: observation times, shares (one distribution per row) and
// survey counts, as a column, a row or a matrix.
void series(FuzzedDataProvider& in, std::vector<XlfOper>& arguments) {
    const auto T = in.ConsumeIntegralInRange<std::int32_t>(1, 12);
    const auto K = in.ConsumeIntegralInRange<std::int32_t>(1, 5);
    const bool asRow = rarely(in, 8);
    XlfOper times = asRow ? XlfOper::array(1, T) : XlfOper::array(T, 1);
    XlfOper shares = XlfOper::array(T, K);
    XlfOper surveys = XlfOper::array(T, 1);
    double year = 1990.0 + in.ConsumeIntegralInRange<int>(0, 40);
    for (std::int32_t t = 0; t < T; ++t) {
        times.set(asRow ? 0 : t, asRow ? t : 0, cell(in, year));
        // Mostly a year on, sometimes a gap, now and then a step the grid refuses.
        year += in.PickValueInArray({1.0, 1.0, 1.0, 1.0, 2.0, 3.0, 0.0, 0.5});
        std::vector<double> weights(static_cast<std::size_t>(K));
        double total = 0.0;
        for (double& w : weights) {
            w = in.ConsumeIntegral<std::uint8_t>();
            total += w;
        }
        for (std::int32_t k = 0; k < K; ++k) {
            const double w = weights[static_cast<std::size_t>(k)];
            shares.set(t, k, cell(in, total > 0.0 ? w / total : 1.0 / K));
        }
        surveys.set(t, 0, cell(in, in.ConsumeIntegralInRange<int>(1, 400)));
    }
    arguments.push_back(rarely(in, 32) ? anyValue(in) : times);
    arguments.push_back(rarely(in, 32) ? anyValue(in) : shares);
    arguments.push_back(rarely(in, 4) ? (in.ConsumeBool() ? XlfOper::missing() : anyValue(in)) : surveys);
}

enum class Function { Csm, CsmGlobal, Mlr };

// Argument `i` (from 3 on) as a user would mostly give it.
XlfOper plausibleOption(FuzzedDataProvider& in, Function function, std::size_t i) {
    if (function == Function::Mlr && i == 3) {
        const auto n = in.ConsumeIntegralInRange<std::int32_t>(1, 4);
        XlfOper times = XlfOper::array(1, n);
        for (std::int32_t j = 0; j < n; ++j) {
            times.set(0, j, XlfOper::number(2000 + in.ConsumeIntegralInRange<int>(0, 50)));
        }
        return times;
    }
    switch (i) {
        case 3: return XlfOper::number(in.ConsumeIntegralInRange<int>(0, 40));                // extrapT
        case 4: return XlfOper::number(0.5 + in.ConsumeIntegralInRange<int>(0, 49) / 100.0);  // confLevel
        case 5: return XlfOper::number(in.ConsumeIntegralInRange<int>(0, 2));                 // memory
        case 6: return XlfOper::number(in.ConsumeIntegralInRange<int>(0, 2));                 // bootstrIters
        case 7: return XlfOper::logical(in.ConsumeBool());                                    // useMMA
        default: return XlfOper::number(in.ConsumeIntegralInRange<int>(1, 3));                // Starts
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const auto function = in.PickValueInArray({Function::Csm, Function::CsmGlobal, Function::Mlr});
    const std::size_t count = function == Function::Mlr ? 5 : function == Function::Csm ? 8 : 9;

    std::vector<XlfOper> arguments;
    if (rarely(in, 8)) {
        for (std::size_t i = 0; i < 3; ++i) {
            arguments.push_back(anyValue(in));
        }
    } else {
        series(in, arguments);
    }
    while (arguments.size() < count) {
        const int pick = in.ConsumeIntegralInRange<int>(0, 3);  // 0 once the input has run out
        arguments.push_back(pick == 2   ? XlfOper::missing()
                            : pick == 3 ? anyValue(in)
                                        : plausibleOption(in, function, arguments.size()));
    }

    const char* name = function == Function::Mlr   ? "vantorelMLR"
                       : function == Function::Csm ? "vantorelCSM"
                                                   : "vantorelCSMGlobal";
    if (!fuzz::withinLimits(name, arguments)) {
        return 0;
    }
    const auto& a = arguments;
    XlfOper result;
    try {
        switch (function) {
            case Function::Csm: result = addin::xlCSM(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]); break;
            case Function::CsmGlobal:
                result = addin::xlCSMGlobal(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]);
                break;
            case Function::Mlr: result = addin::xlMLR(a[0], a[1], a[2], a[3], a[4]); break;
        }
    } catch (const std::exception& e) {
        fuzz::finding(std::string(name) + " threw instead of answering a text: " + e.what());
    }
    fuzz::checkResult(result);
    return 0;
}
