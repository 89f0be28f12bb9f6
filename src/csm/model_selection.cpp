/*
 * Weighs the size of a chain against the data behind it. The parameter count, which follows from K
 * and m alone, feeds the penalties of both criteria. The warning sets the years the chain needs
 * against the distinct surveyed years, and gives text only when these fall short. The functions
 * share no state.
 */
#include "csm/model_selection.hpp"

#include "csm/csm_params.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace calyndra::csm {

std::uint64_t freeParameters(std::uint32_t K, std::uint32_t m) {
    const std::uint64_t all = parameterCount(K, m);  // D K transitions and D initial shares
    // For K = 3 and m = 1, D is 9 and all is 36, leaving 26.
    const std::uint64_t D = extendedDimension(K, m);
    // One constraint per transition group and one on the initial group.
    return all == 0 ? 0 : all - D - 1;
}

InformationCriteria informationCriteria(double fitError, std::uint32_t K, std::uint32_t m, double surveys) {
    InformationCriteria c;
    c.parameters = freeParameters(K, m);
    c.surveys = surveys;
    const auto k = static_cast<double>(c.parameters);
    c.aic = 2.0 * fitError + 2.0 * k;
    // A finite bic needs surveys above 0.
    c.bic = 2.0 * fitError + k * std::log(surveys);
    return c;
}

std::uint64_t yearsToIdentify(std::uint32_t K, std::uint32_t m) {
    // With K = 1 power would stay at 1 and the loop below would never end.
    if (K < 2) {
        return 0;
    }
    // 1 + K + ... + K^(m+1), the last term being D.
    const std::uint64_t D = extendedDimension(K, m);
    std::uint64_t years = 0;
    // K = 3 and m = 1 add 1 + 3 + 9 = 13.
    for (std::uint64_t power = 1; power <= D; power *= K) {
        years += power;
    }
    return years;
}

std::uint64_t observedYears(const data::SurveySeries& series) {
    std::vector<double> years;
    for (Eigen::Index t = 0; t < series.times.size(); ++t) {
        // A time without a matching count is skipped like a zero count.
        if (t < series.nbrSurveys.size() && series.nbrSurveys[t] > 0.0) {
            years.push_back(std::trunc(series.times[t]));
        }
    }
    // unique drops only adjacent repeats, hence the sort.
    std::sort(years.begin(), years.end());
    return static_cast<std::uint64_t>(std::unique(years.begin(), years.end()) - years.begin());
}

namespace {

// The phrases carry their verb so that it agrees with n.
std::string counted(std::uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::optional<std::string> identificationWarning(const data::SurveySeries& series, std::uint32_t K, std::uint32_t m) {
    const std::uint64_t observed = observedYears(series);
    const std::uint64_t needed = yearsToIdentify(K, m);
    if (observed >= needed) {
        return std::nullopt;
    }
    return counted(observed, "observed year is", "observed years are") + " too few to pin down a chain of " +
           counted(K, "category", "categories") + " with memory " + std::to_string(m) + " (it needs at least " +
           std::to_string(needed) + ")";
}

}  // namespace calyndra::csm
