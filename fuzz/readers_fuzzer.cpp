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
    return in.PickValueInArray({0.0, -0.0, 1.0, -1.0, 0.5, 1e-300, 5e-324, 1e300, 1.7976931348623157e308, -1e308, kInf,
                                -kInf, std::numeric_limits<double>::quiet_NaN(), 2147483647.0, 2147483648.0,
                                -2147483649.0, 4294967296.0, 0x1p63, 0x1p64, -0x1p63, 1048576.0, 1e7, 1e7 + 1, 2020.0,
                                2020.5, 0.95, 0.999999999999, 1e-17});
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
        return XlfOper::error(in.PickValueInArray({XlErrorCode::Null, XlErrorCode::Div0, XlErrorCode::Value,
                                                   XlErrorCode::Ref, XlErrorCode::Name, XlErrorCode::Num,
                                                   XlErrorCode::NA}));
    case 9: return XlfOper::missing();
    case 10: return XlfOper::empty();
    default: return XlfOper::integer(in.ConsumeBool() ? in.ConsumeIntegralInRange<std::int32_t>(-3, 130)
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

XlfOper anyValue(FuzzedDataProvider& in) { return in.ConsumeIntegralInRange<int>(0, 3) == 0 ? array(in) : scalar(in); }

// A cell of a plausible series, now and then replaced by any value.
XlfOper cell(FuzzedDataProvider& in, double plausible) {
    return in.ConsumeIntegralInRange<int>(0, 15) == 0 ? scalar(in) : XlfOper::number(plausible);
}

// The first three arguments: observation times, shares (one distribution per row) and
// survey counts, as a column, a row or a matrix.
void series(FuzzedDataProvider& in, std::vector<XlfOper>& arguments) {
    const auto T = in.ConsumeIntegralInRange<std::int32_t>(1, 12);
    const auto K = in.ConsumeIntegralInRange<std::int32_t>(1, 5);
    const bool asRow = in.ConsumeIntegralInRange<int>(0, 7) == 0;
    XlfOper times = asRow ? XlfOper::array(1, T) : XlfOper::array(T, 1);
    XlfOper shares = XlfOper::array(T, K);
    XlfOper surveys = XlfOper::array(T, 1);
    double year = 1990.0 + in.ConsumeIntegralInRange<int>(0, 40);
    for (std::int32_t t = 0; t < T; ++t) {
        times.set(asRow ? 0 : t, asRow ? t : 0, cell(in, year));
        year += in.ConsumeIntegralInRange<int>(0, 3) + (in.ConsumeBool() ? 0.0 : 0.5);
        std::vector<double> weights(static_cast<std::size_t>(K));
        double total = 0.0;
        for (double& w : weights) {
            w = in.ConsumeIntegral<std::uint8_t>();
            total += w;
        }
        for (std::int32_t k = 0; k < K; ++k) {
            const double w = weights[static_cast<std::size_t>(k)];
            shares.set(t, k, cell(in, total > 0.0 ? w / total : w));
        }
        surveys.set(t, 0, cell(in, in.ConsumeIntegralInRange<int>(0, 400)));
    }
    arguments.push_back(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? anyValue(in) : times);
    arguments.push_back(in.ConsumeIntegralInRange<int>(0, 15) == 0 ? anyValue(in) : shares);
    arguments.push_back(in.ConsumeIntegralInRange<int>(0, 3) == 0 ? anyValue(in) : surveys);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    enum Function { Csm, CsmGlobal, Mlr };
    const auto function = static_cast<Function>(in.ConsumeIntegralInRange<int>(Csm, Mlr));
    const std::size_t count = function == Mlr ? 5 : function == Csm ? 8 : 9;

    std::vector<XlfOper> arguments;
    if (in.ConsumeIntegralInRange<int>(0, 7) == 0) {
        for (std::size_t i = 0; i < 3; ++i) {
            arguments.push_back(anyValue(in));
        }
    } else {
        series(in, arguments);
    }
    while (arguments.size() < count) {
        arguments.push_back(in.ConsumeBool() ? XlfOper::missing() : anyValue(in));
    }

    const char* name = function == Mlr ? "vantorelMLR" : function == Csm ? "vantorelCSM" : "vantorelCSMGlobal";
    if (!fuzz::withinLimits(name, arguments)) {
        return 0;
    }
    const auto& a = arguments;
    XlfOper result;
    try {
        switch (function) {
        case Csm: result = addin::xlCSM(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7]); break;
        case CsmGlobal: result = addin::xlCSMGlobal(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8]); break;
        case Mlr: result = addin::xlMLR(a[0], a[1], a[2], a[3], a[4]); break;
        }
    } catch (const std::exception& e) {
        fuzz::finding(std::string(name) + " threw instead of answering a text: " + e.what());
    }
    fuzz::checkResult(result);
    return 0;
}
