// What the fuzz targets share: the limits that keep one input fast, the checks that turn a
// wrong outcome into a crash that libFuzzer records, and the quiet log they run under.
#pragma once

#include "platform/xlf_oper.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::fuzz {

// Limits on the size of the model one input may ask for. A call beyond any of them is not
// made (the parsing and reading before it still run): the functions accept far larger
// models, which take seconds to minutes each, and a fuzzer needs thousands of calls a
// minute. The values themselves (NaN, infinities, huge or negative numbers, texts, error
// values, wrong shapes) are never limited, and neither is a call that the functions'
// own readers refuse, since it fails before any fit.
inline constexpr std::int64_t kMaxObservations = 24;    // observation times (rows)
inline constexpr double kMaxYearSpan = 60.0;            // last time minus first, in years
inline constexpr std::uint64_t kMaxCsmCategories = 4;   // K of vantorelCSM(Global)
inline constexpr std::uint64_t kMaxExtendedStates = 9;  // K^(memory + 1)
inline constexpr std::uint64_t kMaxPeriods = 120;       // extrapT of vantorelCSM(Global)
inline constexpr std::int32_t kMaxBootstrapIterations = 2;
inline constexpr double kMaxBootstrapDraws = 5000.0;   // survey counts summed, with a bootstrap
inline constexpr double kMaxStarts = 3.0;              // Starts of vantorelCSMGlobal (default 20)
inline constexpr std::uint64_t kMaxMlrCategories = 8;  // K of vantorelMLR
inline constexpr std::int64_t kMaxMlrTimes = 32;       // extrapolation times of vantorelMLR

// Whether calling the worksheet function named `excelName` (vantorelCSM, vantorelCSMGlobal
// or vantorelMLR, as its registration record spells it) with `arguments` stays within the
// limits above. The arguments are read with the functions' own readers.
bool withinLimits(std::string_view excelName, const std::vector<platform::XlfOper>& arguments);

// Reports `what` on standard error and aborts, so that libFuzzer saves the input.
[[noreturn]] void finding(const std::string& what);

// A worksheet function's result: "Internal error" (an exception outside the family of
// input errors, such as a failed internal check or std::bad_alloc) is a finding, and so is
// an array without cells.
void checkResult(const platform::XlfOper& result);

// Turns Boost.Log off, whose default sink would print every record of every fit, and runs
// the fits on one thread (the numbers do not depend on it). For the targets that call the
// library without the command-line tool's session.
void quietProcess();

}  // namespace calyndra::fuzz
