/*
 * Prints the results of two share models, a Markov chain and a multinomial logistic regression, as
 * plain text. Both report functions take the same path: a title, the data summary, the fitted
 * parameters as a table, then the extrapolated shares with their bounds. A table is first built as
 * rows of strings and then handed over whole, because the column widths are known only once every
 * cell exists. Fit errors, probabilities and coefficients that are not finite appear as "n/a".
 */
#include "report.hpp"

#include "output_format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace calyndra::cli {

namespace {

// NaN and infinity would print as "nan" or "inf", so they are caught first. snprintf cuts off what
// does not fit the buffer instead of writing past its end.
std::string fixed(double x, int decimals) {
    if (!std::isfinite(x)) {
        return "n/a";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, x);
    return buffer;
}

std::string general(double x) {
    if (!std::isfinite(x)) {
        return "n/a";
    }
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6g", x);
    return buffer;
}

// The six significant digits of general() hide the rounding of the product: 0.95 gives "95%" and
// 0.999 gives "99.9%".
std::string percent(double level) { return general(100.0 * level) + "%"; }

// Counts characters, not bytes: in UTF-8 each byte after the first of a character has the form
// 10xxxxxx and is left out. A two-byte "é" counts as one, where size() would give two and shift
// the columns.
std::size_t width(const std::string& s) {
    return static_cast<std::size_t>(
        std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Rows of cells printed in columns two spaces apart, indented by two: the first column
// left-aligned (names), the others right-aligned (numbers).
void writeColumns(std::ostream& out, const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length, so the widths grow to fit the longest one.
        widths.resize(std::max(widths.size(), row.size()), 0);
        for (std::size_t j = 0; j < row.size(); ++j) {
            widths[j] = std::max(widths[j], width(row[j]));
        }
    }
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t j = 0; j < row.size(); ++j) {
            const std::string padding(widths[j] - width(row[j]), ' ');
            line += (j == 0 ? " " : "  ") + (j == 0 ? row[j] + padding : padding + row[j]);
        }
        // A short name alone in its row would leave its padding at the end of the line. If every
        // cell is blank, find_last_not_of returns npos, npos + 1 wraps to 0 and the whole line is
        // erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out << line << '\n';
    }
}

std::string timeText(double t) { return shortestNumber(t); }

void writeDataSummary(std::ostream& out, const ObservationTable& data) {
    // The times need not be sorted, but there must be at least one: minmax has no result for an
    // empty range.
    const auto [first, last] = std::ranges::minmax(data.times);
    std::string names;
    for (const auto& name : data.categories) {
        names += (names.empty() ? "" : ", ") + name;
    }
    out << "Observations: " << data.observationCount() << " from " << timeText(first) << " to " << timeText(last)
        << (data.surveys.empty() ? " (one survey each)" : "") << "\n";
    out << "Categories: " << names << "\n";
}

// One row per extrapolation time: "share [lower, upper]" for every category.
void writeExtrapolation(std::ostream& out, const ObservationTable& data, const Extrapolation& e,
                        const std::string& timeHeading) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading{timeHeading};
    heading.insert(heading.end(), data.categories.begin(), data.categories.end());
    rows.push_back(heading);
    for (Eigen::Index j = 0; j < e.times.size(); ++j) {
        std::vector<std::string> row{timeText(e.times[j])};
        // These matrices hold a row per time and a column per category, the same way round as the
        // printed table.
        for (Eigen::Index k = 0; k < e.predicted.cols(); ++k) {
            row.push_back(fixed(e.predicted(j, k), 4) + " [" + fixed(e.lower(j, k), 4) + ", " +
                          fixed(e.upper(j, k), 4) + "]");
        }
        rows.push_back(row);
    }
    writeColumns(out, rows);
}

}  // namespace

// Reads e as a number in base K whose lowest digit is the current state and whose higher digits
// are ever earlier ones. Each older state is put in front, so with categories a, b, c and memory
// 1, e = 5 gives 5 % 3 = 2 (c), then 5 / 3 = 1 (b), hence "b>c".
std::string extendedStateName(const ObservationTable& data, std::uint64_t e, std::int64_t memory) {
    const std::uint64_t K = data.categoryCount();
    std::string name;
    for (std::int64_t lag = 0; lag <= memory; ++lag) {
        const std::string& state = data.categories[e % K];
        name = lag == 0 ? state : state + ">" + name;
        e /= K;
    }
    return name;
}

void writeCsmReport(std::ostream& out, const ObservationTable& data, const CsmSettings& settings,
                    const CsmResult& result) {
    out << "Cross-sectional Markov model fitted to " << settings.source << "\n";
    writeDataSummary(out, data);
    out << "Memory: " << settings.memory
        << "; start: " << (settings.useMma ? "Method of Moving Asymptotes" : "the model's guessed transition matrix")
        << "\n";
    out << "Fit error: " << general(result.fitError) << "\n\n";

    const auto D = static_cast<std::uint64_t>(result.initialState.size());
    out << "Fitted chain: initial distribution and one-year transition probabilities\n"
        << (settings.memory == 0 ? "(row: current state; columns: next state)\n"
                                 : "(row: history, earlier>current state; columns: next state)\n");
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> heading{"from", "initial"};
    heading.insert(heading.end(), data.categories.begin(), data.categories.end());
    rows.push_back(heading);
    for (std::uint64_t e = 0; e < D; ++e) {
        std::vector<std::string> row{extendedStateName(data, e, settings.memory),
                                     fixed(result.initialState[static_cast<Eigen::Index>(e)], 4)};
        // The matrix has the next state in its rows and the history in its columns, so it is
        // printed transposed: each line shows the probabilities of leaving one history.
        for (Eigen::Index k = 0; k < result.transition.rows(); ++k) {
            row.push_back(fixed(result.transition(k, static_cast<Eigen::Index>(e)), 4));
        }
        rows.push_back(row);
    }
    writeColumns(out, rows);

    out << "\nShares by year with " << percent(settings.confLevel) << " bounds ("
        << (settings.bootstrapIterations > 0
                ? "bootstrap, " + std::to_string(settings.bootstrapIterations) + " iterations"
                : std::string("analytic"))
        << ")\n";
    if (result.extrapolation.times.size() == 0) {
        out << "  none: no periods to extrapolate (see --extrap)\n";
        return;
    }
    writeExtrapolation(out, data, result.extrapolation, data.timeHeading);
}

void writeMlrReport(std::ostream& out, const ObservationTable& data, const MlrSettings& settings,
                    const MlrResult& result) {
    out << "Multinomial logistic regression fitted to " << settings.source << "\n";
    writeDataSummary(out, data);
    out << "Fit error: " << general(result.fitError) << "\n\n";

    // Category 0 is the reference and has no coefficients, so entry k belongs to category k + 1.
    // With a single category M is 0 and the table is left out.
    const Eigen::Index M = result.A.size();
    if (M > 0) {
        out << "Coefficients: log(share / share of " << data.categories[0] << ") = A + B * " << data.timeHeading
            << ", with standard errors\n";
        std::vector<std::vector<std::string>> rows{{"category", "A", "s.e.", "B", "s.e."}};
        for (Eigen::Index k = 0; k < M; ++k) {
            // The covariance lists all the A first and then all the B. With three categories M is
            // 2, so the variance of B[1] is at index 3. A negative variance has a NaN root and
            // prints as "n/a".
            const auto se = [&](Eigen::Index i) { return general(std::sqrt(result.covariance(i, i))); };
            rows.push_back({data.categories[static_cast<std::size_t>(k + 1)], general(result.A[k]), se(k),
                            general(result.B[k]), se(M + k)});
        }
        writeColumns(out, rows);
        out << "\n";
    }

    out << "Predicted shares with " << percent(settings.confLevel) << " bounds\n";
    if (result.extrapolation.times.size() == 0) {
        out << "  none: no times to predict (see --at)\n";
        return;
    }
    writeExtrapolation(out, data, result.extrapolation, data.timeHeading);
}

}  // namespace calyndra::cli
