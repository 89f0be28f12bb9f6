#include "harness.hpp"

#include "addin/readers.hpp"
#include "addin/sheet_value.hpp"
#include "addin/survey_input.hpp"
#include "csm/global_fit.hpp"
#include "numerics/parallel_for.hpp"

#include <boost/log/core.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <variant>

namespace calyndra::fuzz {

namespace {

using platform::XlfOper;

const XlfOper& argument(const std::vector<XlfOper>& arguments, std::size_t i) {
    static const XlfOper omitted = XlfOper::missing();
    return i < arguments.size() ? arguments[i] : omitted;
}

// K^(memory + 1) within the limit, without overflow.
bool fewExtendedStates(std::uint64_t K, std::int32_t memory) {
    std::uint64_t states = 1;
    for (std::int32_t level = 0; level <= memory; ++level) {
        states *= K;
        if (states > kMaxExtendedStates) {
            return false;
        }
        if (K <= 1) {
            return true;
        }
    }
    return true;
}

// The Starts a call would run: the default for an omitted one, else its number (a value
// the function refuses counts as none).
double startsOf(const XlfOper& value) {
    const addin::SheetValue v = addin::toSheetValue(value);
    switch (v.kind()) {
        case addin::SheetValue::Kind::Empty: return csm::kDefaultStarts;
        case addin::SheetValue::Kind::Integer: return std::get<std::int32_t>(v.payload());
        case addin::SheetValue::Kind::Real: return std::get<double>(v.payload());
        default: return 0.0;
    }
}

}  // namespace

bool withinLimits(std::string_view excelName, const std::vector<XlfOper>& arguments) {
    try {
        // The order of the functions' own reading: the first refusal ends the call cheaply,
        // and the catch below lets it run.
        const data::SurveySeries series =
            addin::readSurveySeries(argument(arguments, 0), argument(arguments, 1), argument(arguments, 2));
        const std::uint64_t K = series.dimension();
        const auto T = static_cast<std::int64_t>(series.periods());
        if (T > kMaxObservations) {
            return false;
        }
        // The year grid has one column per year from the first time to the last; times
        // that are not finite are refused before it is built.
        const double span = series.times[series.times.size() - 1] - series.times[0];
        if (std::isfinite(span) && span > kMaxYearSpan) {
            return false;
        }
        if (excelName == "vantorelMLR") {
            const Eigen::VectorXd tau = addin::readRealVector(argument(arguments, 3));
            (void)addin::readConfidenceLevel(argument(arguments, 4));
            return K <= kMaxMlrCategories && tau.size() <= kMaxMlrTimes;
        }
        (void)addin::readConfidenceLevel(argument(arguments, 4));
        const std::uint64_t periods = addin::readCount(argument(arguments, 3));
        const std::int32_t memory = addin::readInt(argument(arguments, 5));
        const std::int32_t iterations = addin::readInt(argument(arguments, 6));
        (void)addin::readBool(argument(arguments, 7));
        if (K > kMaxCsmCategories || periods > kMaxPeriods || iterations > kMaxBootstrapIterations ||
            (memory >= 0 && !fewExtendedStates(K, memory))) {
            return false;
        }
        if (iterations > 0 && series.nbrSurveys.sum() > kMaxBootstrapDraws) {
            return false;
        }
        if (excelName == "vantorelCSMGlobal" && startsOf(argument(arguments, 8)) > kMaxStarts) {
            return false;
        }
        return true;
    } catch (...) {
        return true;
    }
}

void finding(const std::string& what) {
    std::fprintf(stderr, "\n==fuzz finding== %s\n", what.c_str());
    std::fflush(stderr);
    std::abort();
}

void checkResult(const XlfOper& result) {
    if (result.isText() && result.toString() == "Internal error") {
        finding("the worksheet function answered \"Internal error\"");
    }
    if (result.isArray() && (result.rows() < 1 || result.columns() < 1)) {
        finding("the worksheet function answered an array without cells");
    }
}

void quietProcess() {
    boost::log::core::get()->set_logging_enabled(false);
    numerics::setWorkerThreads(1);
}

}  // namespace calyndra::fuzz
