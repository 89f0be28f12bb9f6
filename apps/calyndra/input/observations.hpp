// The data files of `calyndra csm` and `calyndra mlr`: a header line naming the time
// column, the categories and optionally the survey counts' column (kSurveysHeadings),
// then one line of numbers per observation.
#pragma once

#include "input/csv_reader.hpp"

#include "data/survey_series.hpp"
#include "platform/xlf_oper.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace calyndra::cli {

// The headings read as the survey counts' column, in any case of letters: what survey
// tools export besides our own "surveys". Any other column is a category.
inline constexpr std::array<std::string_view, 4> kSurveysHeadings = {"surveys", "survey", "nbrsurveys", "n"};

// A row whose shares sum to more than this away from 1 (or from 100 with --percent) is
// named in a warning: more than rounding to a few decimals leaves.
inline constexpr double kShareSumTolerance = 0.01;

struct ObservationTable {
    std::string timeHeading;                  // the first column's name
    std::vector<std::string> categories;      // K names in file order
    std::vector<double> times;                // T observation times
    std::vector<std::vector<double>> shares;  // T rows of K shares
    std::vector<double> surveys;              // T survey counts, or none without the column
    // What a user should know about the file that does not stop the fit, one line each.
    std::vector<std::string> warnings;

    std::size_t categoryCount() const { return categories.size(); }
    std::size_t observationCount() const { return times.size(); }
};

// The table as the fits take it (data::SurveySeries::fromObservations): without a surveys
// column, one survey per time, as the worksheet functions read an omitted count. Throws
// numerics::DataException as fromObservations does (for a table without observations).
data::SurveySeries surveySeriesOf(const ObservationTable& table);

// How the fields of a data file are written: the separator, and whether a comma in a
// number is its decimal mark (0,563), as files separated by ';' or tabs write them.
struct FieldFormat {
    char separator = ',';
    bool decimalComma = false;
};

// What the command line says of the format (--sep, --decimal); the header line tells the rest.
struct FieldFormatOptions {
    std::optional<char> separator;
    std::optional<bool> decimalComma;
};

// --sep (',', ';', "tab", a tab itself or "\t") and --decimal ('.' or ','), as csm, mlr
// and compare take them. Throws CommandError for any other value, and for a comma as both
// separator and decimal mark, which would make 0,5 two fields.
FieldFormatOptions fieldFormatOptions(const std::optional<std::string>& separator,
                                      const std::optional<std::string>& decimalMark);

// The first column holds the times, the column with one of kSurveysHeadings (if any) the
// survey counts, every other column one category. Blank lines are skipped. With
// `percent`, the shares are read as percentages (divided by 100). Rows whose shares do
// not sum to 1 within kShareSumTolerance give a warning, with a hint when they sum to
// about 100. Throws CommandError "<source>:<line>: ..." for a missing or unusable header,
// two survey columns, a line with more or fewer fields than the header, or a field that
// is not a number; where a wrong separator would explain it (no category, a line of
// another length), the message names the separator the records were split at and --sep.
ObservationTable readObservations(const std::vector<CsvRecord>& records, const std::string& source,
                                  bool percent = false, FieldFormat format = {});

// The data file at `path`, read as UTF-8 (readUtf8File): its separator that of `options`,
// else detected from the header line (detectSeparator); its decimal mark that of
// `options`, else a comma with ';' or tab and a point with ','. The table's warnings go to
// standard error as "calyndra: warning: ...". Throws as readTextFile, decodeText, parseCsv
// and readObservations do, and CommandError when --decimal , meets a comma-separated file.
ObservationTable readDataFile(const std::string& path, bool percent = false, const FieldFormatOptions& options = {});

// The worksheet arguments `times`, `probabilities` and `nbrSurveys` holding the table,
// as ranges of a sheet laid out like the file; no surveys column gives a missing value.
platform::XlfOper timesArgument(const ObservationTable& table);
platform::XlfOper sharesArgument(const ObservationTable& table);
platform::XlfOper surveysArgument(const ObservationTable& table);

}  // namespace calyndra::cli
