/*
 * Turns the text of a data file holding one series into an ObservationTable, and that table into
 * either a SurveySeries or XlfOper arguments. fieldFormatOptions checks the separator and decimal
 * mark given by the user; readDataFile settles what was left open from the text itself, parses it,
 * and passes the records to readObservations, which checks and fills the table. Bad input ends in
 * a CommandError, while shares that do not sum to 1 only add a warning. The table's times and
 * shares run in parallel, one entry per data line, and surveys does too or is empty; the
 * converters rely on this without checking it.
 */
#include "input/observations.hpp"

#include "input/cell_literals.hpp"
#include "report/text_columns.hpp"
#include "run/command_error.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <optional>

namespace calyndra::cli {

namespace {

using platform::XlfOper;

// Expects a name already trimmed, since only the case of letters is evened out before the lookup.
// The cast to unsigned char matters: tolower is undefined for the negative values that a plain
// char can give for non-ASCII bytes.
bool isSurveysHeading(const std::string& name) {
    std::string lower(name);
    std::ranges::transform(lower, lower.begin(),
                           [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return std::ranges::find(kSurveysHeadings, std::string_view(lower)) != kSurveysHeadings.end();
}

// The warning for rows whose shares do not sum to 1 (after the percent scaling), naming
// the first and the count, with a hint when they look like percentages.
std::optional<std::string> shareSumWarning(const ObservationTable& table, const std::vector<std::size_t>& lines,
                                           bool percent) {
    std::size_t off = 0;
    std::size_t nearHundred = 0;
    std::size_t first = 0;
    double firstSum = 0.0;
    for (std::size_t t = 0; t < table.shares.size(); ++t) {
        double sum = 0.0;
        for (double x : table.shares[t]) {
            sum += x;
        }
        // Written as a negated <= so that a NaN sum counts as off; a plain > would let it through.
        if (!(std::abs(sum - 1.0) <= kShareSumTolerance)) {
            if (off++ == 0) {
                first = t;
                firstSum = sum;
            }
            // The tolerance is scaled by 100 as well, so a row of percentages gets the same
            // relative slack as a row of shares.
            nearHundred += std::abs(sum - 100.0) <= 100.0 * kShareSumTolerance;
        }
    }
    if (off == 0) {
        return std::nullopt;
    }
    // As the file has it: in percent with --percent.
    const double shownSum = percent ? 100.0 * firstSum : firstSum;
    std::string text = "the shares of " + std::to_string(off) + " of " + std::to_string(table.shares.size()) +
                       " observations do not sum to " + (percent ? "100" : "1") + " (line " +
                       std::to_string(lines[first]) + ": " + generalNumber(shownSum) + ")";
    // The hint needs every row that is off to sum to about 100. With sums of 100, 100 and 0.9 the
    // file is not plainly in percent, so the general wording is used.
    if (!percent && nearHundred == off) {
        text += "; they look like percentages: --percent reads them so";
    } else {
        text += "; the fits take the shares as they are";
    }
    return text;
}

std::string located(const std::string& source, std::size_t line, const std::string& what) {
    return source + ":" + std::to_string(line) + ": " + what;
}

// "fields separated by ','", for messages where another separator may be the answer.
std::string separatedBy(char separator) {
    return separator == '\t' ? std::string("fields separated by tabs")
                             : std::string("fields separated by '") + separator + "'";
}

XlfOper columnArgument(const std::vector<double>& values) {
    XlfOper range = XlfOper::array(static_cast<std::int32_t>(values.size()), 1);
    for (std::size_t i = 0; i < values.size(); ++i) {
        range.set(static_cast<std::int32_t>(i), 0, XlfOper::number(values[i]));
    }
    return range;
}

}  // namespace

// Needs categoryCount() shares in each row, which readObservations ensures by refusing lines of
// another width.
data::SurveySeries surveySeriesOf(const ObservationTable& table) {
    const auto T = static_cast<Eigen::Index>(table.observationCount());
    const auto K = static_cast<Eigen::Index>(table.categoryCount());
    Eigen::MatrixXd rows(T, K);
    for (Eigen::Index t = 0; t < T; ++t) {
        for (Eigen::Index k = 0; k < K; ++k) {
            rows(t, k) = table.shares[static_cast<std::size_t>(t)][static_cast<std::size_t>(k)];
        }
    }
    // The explicit return type copies the values into a vector of its own instead of returning a
    // Map onto the table's memory. An empty surveys column becomes a vector of length zero.
    const auto column = [](const std::vector<double>& values) -> Eigen::VectorXd {
        return Eigen::Map<const Eigen::VectorXd>(values.data(), static_cast<Eigen::Index>(values.size()));
    };
    return data::SurveySeries::fromObservations(column(table.times), rows, column(table.surveys));
}

// The first column is the time whatever its heading says; of the others, one may hold survey
// counts and the rest are categories in header order. Records without fields are skipped, both
// before the header and between data lines.
ObservationTable readObservations(const std::vector<CsvRecord>& records, const std::string& source, bool percent,
                                  FieldFormat format) {
    auto line = records.begin();
    while (line != records.end() && line->fields.empty()) {
        ++line;
    }
    if (line == records.end()) {
        throw CommandError(source + ": no header line (expected time,<category names>[,surveys])");
    }

    ObservationTable table;
    const std::size_t width = line->fields.size();
    if (width > static_cast<std::size_t>(platform::kMaxArrayColumns)) {
        throw CommandError(located(source, line->line, "more columns than a worksheet holds"));
    }
    std::optional<std::size_t> surveysColumn;
    std::vector<std::string> headings;
    for (std::size_t j = 0; j < width; ++j) {
        const std::string& name = headings.emplace_back(trimBlanks(line->fields[j]));
        if (name.empty()) {
            throw CommandError(
                located(source, line->line, "column " + std::to_string(j + 1) + " of the header has no name"));
        }
        if (j == 0) {
            table.timeHeading = name;
        } else if (isSurveysHeading(name)) {
            if (surveysColumn) {
                throw CommandError(
                    located(source, line->line,
                            "two columns name survey counts: '" + headings[*surveysColumn] + "' and '" + name + "'"));
            }
            surveysColumn = j;
        } else {
            table.categories.push_back(name);
        }
    }
    // A wrong separator often shows up here: "year;owner;renter" split at commas is a single
    // field, taken as the time heading, which leaves no category. Hence the message names the
    // separator in use.
    if (table.categories.empty()) {
        throw CommandError(located(source, line->line,
                                   "the header names no category: expected time,<category names>[,surveys], with " +
                                       separatedBy(format.separator) + " (use --sep for another separator)"));
    }
    const std::size_t headerLine = line->line;
    std::vector<std::size_t> lines;

    for (++line; line != records.end(); ++line) {
        if (line->fields.empty()) {
            continue;
        }
        // This must come before the loop over the fields, which indexes the record and the
        // headings up to width.
        if (line->fields.size() != width) {
            throw CommandError(located(source, line->line,
                                       std::to_string(line->fields.size()) + " fields, but the header on line " +
                                           std::to_string(headerLine) + " has " + std::to_string(width) + " (" +
                                           separatedBy(format.separator) + "; use --sep for another separator)"));
        }
        // Tested before the row is added, so exactly kMaxArrayRows observations are still
        // accepted. The limit also keeps the row count within what the argument builders cast to
        // int32.
        if (table.times.size() == static_cast<std::size_t>(platform::kMaxArrayRows)) {
            throw CommandError(source + ": more than " + std::to_string(platform::kMaxArrayRows) + " observations");
        }
        auto& shares = table.shares.emplace_back();
        lines.push_back(line->line);
        for (std::size_t j = 0; j < width; ++j) {
            std::string field = line->fields[j];
            // Only the copy is changed, so that an error can quote the field as the file has it.
            // "0,5" becomes "0.5", and a field already written with a point goes through
            // unchanged.
            if (format.decimalComma) {
                std::ranges::replace(field, ',', '.');
            }
            const auto value = numberLiteral(field);
            if (!value) {
                const std::string what = trimBlanks(line->fields[j]).empty()
                                             ? std::string("empty field")
                                             : "'" + line->fields[j] + "' is not a number";
                throw CommandError(located(source, line->line, what + " in column '" + headings[j] + "'"));
            }
            if (j == 0) {
                table.times.push_back(*value);
            } else if (surveysColumn == j) {
                // An empty optional equals no index, so without a surveys column this branch is
                // not taken and table.surveys stays empty.
                table.surveys.push_back(*value);
            } else {
                // Percent scaling applies to shares alone: 45 is stored as 0.45, while times and
                // survey counts are kept as read.
                shares.push_back(percent ? *value / 100.0 : *value);
            }
        }
    }
    if (table.times.empty()) {
        throw CommandError(source + ": no observations below the header");
    }
    if (const std::optional<std::string> warning = shareSumWarning(table, lines, percent)) {
        table.warnings.push_back(source + ": " + *warning);
    }
    return table;
}

// What the user did not give stays unset, so that readDataFile can tell a choice from a default.
FieldFormatOptions fieldFormatOptions(const std::optional<std::string>& separator,
                                      const std::optional<std::string>& decimalMark) {
    FieldFormatOptions options;
    if (separator) {
        std::string name = *separator;
        std::ranges::transform(name, name.begin(),
                               [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
        if (name == "," || name == ";") {
            options.separator = name[0];
        } else if (name == "tab" || name == "\t" || name == "\\t") {
            options.separator = '\t';
        } else {
            throw CommandError("--sep needs ',', ';' or tab, not '" + *separator + "'");
        }
    }
    if (decimalMark) {
        if (*decimalMark != "." && *decimalMark != ",") {
            throw CommandError("--decimal needs '.' or ',', not '" + *decimalMark + "'");
        }
        options.decimalComma = *decimalMark == ",";
    }
    // Catches the clash only when both options were given; a comma separator found by detection is
    // checked in readDataFile, once the text is known.
    if (options.separator == ',' && options.decimalComma.value_or(false)) {
        throw CommandError("--sep , and --decimal , cannot go together: 0,5 would be two fields");
    }
    return options;
}

ObservationTable readDataFile(const std::string& path, bool percent, const FieldFormatOptions& options) {
    const std::string text = readUtf8File(path);
    FieldFormat format;
    format.separator = options.separator.value_or(detectSeparator(text));
    // Without --decimal, any separator but the comma turns the decimal comma on. In a file
    // separated by ';', "0,5" then reads as 0.5 with no option given.
    format.decimalComma = options.decimalComma.value_or(format.separator != ',');
    if (format.separator == ',' && format.decimalComma) {
        throw CommandError(path +
                           ": --decimal , needs fields separated by ';' or tabs, but the header line separates them "
                           "by commas; give the separator with --sep");
    }
    ObservationTable table = readObservations(parseCsv(text, path, format.separator), path, percent, format);
    for (const std::string& warning : table.warnings) {
        std::cerr << "calyndra: warning: " << warning << '\n';
    }
    return table;
}

XlfOper timesArgument(const ObservationTable& table) { return columnArgument(table.times); }

// One row per observation and one column per category, in the table's order, so row t here belongs
// to row t of timesArgument and surveysArgument.
XlfOper sharesArgument(const ObservationTable& table) {
    const std::size_t K = table.categoryCount();
    XlfOper range = XlfOper::array(static_cast<std::int32_t>(table.observationCount()), static_cast<std::int32_t>(K));
    for (std::size_t t = 0; t < table.observationCount(); ++t) {
        for (std::size_t k = 0; k < K; ++k) {
            range.set(static_cast<std::int32_t>(t), static_cast<std::int32_t>(k), XlfOper::number(table.shares[t][k]));
        }
    }
    return range;
}

// Without survey counts the argument is passed as missing, not as an array of zero rows.
XlfOper surveysArgument(const ObservationTable& table) {
    return table.surveys.empty() ? XlfOper::missing() : columnArgument(table.surveys);
}

}  // namespace calyndra::cli
