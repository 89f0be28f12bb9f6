/*
 * Writes the tables of a batch run, which fits one model per group, and reads them back when a run
 * is resumed. Each group gives rows in a tidy table, one row in a summary and a short line to
 * read, the table rows opening with the values of the group's key. On resuming, the earlier
 * summary shows which groups are present and whether the options match, and the earlier rows are
 * copied over. The same functions write a header and give the text an earlier file is checked
 * against, so changing a column makes older files unacceptable for resuming.
 */
#include "report/batch_tables.hpp"

#include "input/csv_reader.hpp"
#include "report/output_format.hpp"
#include "report/text_columns.hpp"
#include "run/command_error.hpp"

#include "numerics/check.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <sstream>

namespace calyndra::cli {

namespace {

// The order has to match the fields of writeSummaryRow, which writes them by position. Counting
// from zero, seed is 0 and options is 11, so kOptionsColumn must follow any column added or moved
// before it.
constexpr const char* kSummaryColumns[] = {"seed",       "line",    "observations", "fit_error",    "aic",
                                           "parameters", "starts",  "reached_best", "kkt_residual", "warnings",
                                           "error",      "options", "seconds"};
// Where the options column sits after the key columns.
constexpr std::size_t kOptionsColumn = 11;

std::string joined(const std::vector<std::string>& parts, const char* separator) {
    std::string text;
    for (const std::string& part : parts) {
        text += (text.empty() ? "" : separator) + part;
    }
    return text;
}

// The observed share of each category in `year`, if an observation falls in it.
const double* observedColumn(const data::SurveySeries& series, double year, Eigen::Index& column) {
    for (Eigen::Index t = 0; t < series.times.size(); ++t) {
        // An observation at 2013.5 falls in 2013. If several fall in the same year the first one
        // is taken, and column is left untouched when there is none.
        if (std::trunc(series.times[t]) == year) {
            column = t;
            return &series.probabilities(0, t);
        }
    }
    return nullptr;
}

// The first record of `in` (its physical lines joined while a quote is open), without its
// line end; false at the end of the file.
bool readRecordText(std::istream& in, std::string& record) {
    record.clear();
    std::string line;
    std::size_t quotes = 0;
    bool any = false;
    while (std::getline(in, line)) {
        any = true;
        // getline removes the line break, but inside a quoted field it belongs to the value, so it
        // is put back.
        if (!record.empty() || quotes % 2 == 1) {
            record += '\n';
        }
        // An odd number of quotes so far means that a field is still open. A doubled quote inside
        // a field adds two and changes nothing. The line a,"b has one quote, so the next line c",d
        // is joined to it and brings the count to two.
        quotes += static_cast<std::size_t>(std::ranges::count(line, '"'));
        record += line;
        if (quotes % 2 == 0) {
            break;
        }
    }
    // The file is read in binary mode, so a line ending in CR LF still has its CR here.
    if (!record.empty() && record.back() == '\r') {
        record.pop_back();
    }
    // An empty line is a record too: it returns true with an empty text, which the caller must
    // tell apart from the end of the file.
    return any;
}

std::ifstream openEarlier(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw CommandError("--resume: cannot read '" + path + "': " + std::strerror(errno));
    }
    return in;
}

}  // namespace

void writeHeader(std::ostream& out, const std::vector<std::string>& keyColumns,
                 const std::vector<std::string>& columns) {
    // Shared by both lists, so no comma is put in front of the first column even when there are no
    // key columns.
    bool first = true;
    for (const std::vector<std::string>* names : {&keyColumns, &columns}) {
        for (const std::string& name : *names) {
            out << (first ? "" : ",") << csvField(name);
            first = false;
        }
    }
    out << '\n';
}

// Leaves a comma after every value, so another field must follow on the same line.
void writeKey(std::ostream& out, const batch::GroupKey& key) {
    for (const std::string& value : key) {
        out << csvField(value) << ',';
    }
}

std::string groupKeyText(const batch::GroupKey& key) { return joined(key, " / "); }

void writeTidyHeader(std::ostream& out, const std::vector<std::string>& keyColumns) {
    writeHeader(out, keyColumns, {"year", "category", "observed", "share", "lower", "upper", "kind"});
}

// Picks the chain or the regression once, through pointers that avoid copying the matrices, so
// that one loop serves both. A group with neither result adds no rows.
void writeTidyRows(std::ostream& out, const batch::GroupResult& result) {
    const Eigen::VectorXd* times = nullptr;
    const Eigen::MatrixXd* shares = nullptr;
    const Eigen::MatrixXd* lower = nullptr;
    const Eigen::MatrixXd* upper = nullptr;
    if (result.chain) {
        times = &result.chain->years;
        shares = &result.chain->shares;
        lower = &result.chain->lower;
        upper = &result.chain->upper;
    } else if (result.regression) {
        times = &result.regression->times;
        shares = &result.regression->shares;
        lower = &result.regression->lower;
        upper = &result.regression->upper;
    } else {
        return;
    }
    // Observation times are cut to their year before the comparison: with a last one at 2015.5,
    // 2015 is "fitted" and 2016 "extrapolated". The series must not be empty, as maxCoeff needs an
    // element.
    const double lastObserved = std::trunc(result.series.times.maxCoeff());
    for (Eigen::Index j = 0; j < times->size(); ++j) {
        const double year = (*times)[j];
        Eigen::Index column = 0;
        const bool observed = observedColumn(result.series, year, column) != nullptr;
        const char* kind = year <= lastObserved ? "fitted" : "extrapolated";
        for (Eigen::Index k = 0; k < shares->rows(); ++k) {
            writeKey(out, result.key);
            out << shortestNumber(year) << ',' << csvField(result.categories[static_cast<std::size_t>(k)]) << ',';
            // A year without an observation leaves this field empty; the comma after it is written
            // either way.
            if (observed) {
                out << shortestNumber(result.series.probabilities(k, column));
            }
            out << ',' << shortestNumber((*shares)(k, j)) << ',' << shortestNumber((*lower)(k, j)) << ','
                << shortestNumber((*upper)(k, j)) << ',' << kind << '\n';
        }
    }
}

void writeSummaryHeader(std::ostream& out, const std::vector<std::string>& keyColumns) {
    writeHeader(out, keyColumns, {std::begin(kSummaryColumns), std::end(kSummaryColumns)});
}

void writeSummaryRow(std::ostream& out, const batch::GroupResult& result, const std::string& runOptions) {
    writeKey(out, result.key);
    out << result.seed << ',' << result.line << ',' << result.series.times.size() << ',';
    if (result.ok()) {
        out << shortestNumber(result.fitError) << ',' << shortestNumber(result.aic) << ',' << result.parameters;
    } else {
        // Two commas separate three empty fields, here the fit error, AIC and parameters; the
        // comma that closes the third follows for both branches. The diagnostics below work the
        // same way.
        out << ",,";
    }
    out << ',';
    if (result.chain && result.chain->diagnostics) {
        const csm::GlobalFitDiagnostics& d = *result.chain->diagnostics;
        out << d.starts << ',' << d.reachedBest << ',' << shortestNumber(d.kktResidual);
    } else {
        out << ",,";
    }
    // The options are stored in every row so that a resumed run can compare them with its own.
    out << ',' << csvField(joined(result.warnings, "; ")) << ',' << csvField(result.error.value_or("")) << ','
        << csvField(runOptions) << ',' << numerics::formatMessage("%.3f", result.seconds) << '\n';
}

void writeShortSummaryLine(std::ostream& out, const batch::GroupResult& result) {
    // The line is put together in memory first so that the escaping covers all of it; the real
    // line break is added afterwards and stays as it is.
    std::ostringstream line;
    line << groupKeyText(result.key) << ": ";
    if (!result.ok()) {
        line << *result.error;
    } else {
        line << "fit error " << generalNumber(result.fitError) << ", AIC " << generalNumber(result.aic);
        if (result.chain && result.chain->diagnostics) {
            line << ", " << result.chain->diagnostics->reachedBest << " of " << result.chain->diagnostics->starts
                 << " starts reached the best";
        }
        for (const std::string& warning : result.warnings) {
            line << "; " << warning;
        }
    }
    // Keys and messages quote the file: a line break or an escape sequence in them would
    // garble the terminal and the one line per group.
    out << escapeControlCharacters(std::move(line).str()) << '\n';
}

EarlierSummary readEarlierSummary(const std::string& path, const std::vector<std::string>& keyColumns,
                                  const std::string& runOptions) {
    EarlierSummary earlier;
    std::error_code ec;
    // With no earlier file there is nothing to skip, so a first run may also be started with
    // --resume. An error while looking counts as no file.
    if (!std::filesystem::exists(path, ec)) {
        return earlier;
    }
    std::ifstream in = openEarlier(path);
    std::string record;
    const std::string expected = headerLine([&](std::ostream& out) { writeSummaryHeader(out, keyColumns); });
    // The record comes without its line end, so one is added before comparing. Both the key
    // columns and the summary columns must match exactly.
    if (!readRecordText(in, record) || std::string(withoutByteOrderMark(record)) + "\n" != expected) {
        throw CommandError("--resume: '" + path + "' is not the summary of a run by " + joined(keyColumns, ",") +
                           ": its first line should be " + expected.substr(0, expected.size() - 1));
    }
    std::size_t line = 1;
    while (readRecordText(in, record)) {
        ++line;
        if (record.empty()) {
            continue;
        }
        const std::vector<CsvRecord> parsed = parseCsv(record, path);
        // A row cut short by an interrupted run has too few fields and is refused here, before the
        // options field is read by its index.
        if (parsed.empty() || parsed[0].fields.size() != keyColumns.size() + std::size(kSummaryColumns)) {
            throw CommandError("--resume: " + path + ":" + std::to_string(line) +
                               ": not a line of the summary; remove it or the file to start again");
        }
        const std::string& options = parsed[0].fields[keyColumns.size() + kOptionsColumn];
        // Rows fitted with other options would end up in one table with the new ones, so a single
        // difference stops the run.
        if (options != runOptions) {
            throw CommandError("--resume: " + path + ":" + std::to_string(line) + ": the earlier run fitted with '" +
                               options + "', this one with '" + runOptions +
                               "'; give the same options, or start again without --resume");
        }
        // The leading fields are the group's key. The error field is not looked at, so a group
        // that failed earlier is entered here as well.
        earlier.keys.emplace(parsed[0].fields.begin(),
                             parsed[0].fields.begin() + static_cast<std::ptrdiff_t>(keyColumns.size()));
    }
    return earlier;
}

// Checks the header but does not copy it, so the caller has to write it to out. The header passed
// in must end with a line break, which is dropped for the message. A missing or empty file adds
// nothing.
void copyEarlierRows(std::ostream& out, const std::string& path, const std::string& header) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) {
        return;
    }
    std::ifstream in = openEarlier(path);
    std::string record;
    if (!readRecordText(in, record)) {
        return;
    }
    if (std::string(withoutByteOrderMark(record)) + "\n" != header) {
        throw CommandError("--resume: '" + path + "' is not a table of this run: its first line should be " +
                           header.substr(0, header.size() - 1));
    }
    // Inserting an empty buffer would mark `out` failed.
    if (in.peek() != std::ifstream::traits_type::eof()) {
        // Reading the first record left the stream at the start of the second, so the rest is
        // copied byte for byte without being parsed.
        out << in.rdbuf();
    }
}

// Runs a header writer on a string, so the text compared on resuming comes from the same code that
// writes the file.
std::string headerLine(const std::function<void(std::ostream&)>& write) {
    std::ostringstream out;
    write(out);
    return std::move(out).str();
}

}  // namespace calyndra::cli
