// The data files of `calyndra csm` and `calyndra mlr`: a header line naming the time
// column, the categories and optionally a column named exactly "surveys", then one line
// of numbers per observation.
#pragma once

#include "csv_reader.hpp"

#include "platform/xlf_oper.hpp"

#include <string>
#include <vector>

namespace calyndra::cli {

struct ObservationTable {
    std::string timeHeading;                  // the first column's name
    std::vector<std::string> categories;      // K names in file order
    std::vector<double> times;                // T observation times
    std::vector<std::vector<double>> shares;  // T rows of K shares
    std::vector<double> surveys;              // T survey counts, or none without the column

    std::size_t categoryCount() const { return categories.size(); }
    std::size_t observationCount() const { return times.size(); }
};

// The first column holds the times, the column named "surveys" (if any) the survey
// counts, every other column one category. Blank lines are skipped. Throws CommandError
// "<source>:<line>: ..." for a missing or unusable header, a line with more or fewer
// fields than the header, or a field that is not a number.
ObservationTable readObservations(const std::vector<CsvRecord>& records, const std::string& source);

// The worksheet arguments `times`, `probabilities` and `nbrSurveys` holding the table,
// as ranges of a sheet laid out like the file; no surveys column gives a missing value.
platform::XlfOper timesArgument(const ObservationTable& table);
platform::XlfOper sharesArgument(const ObservationTable& table);
platform::XlfOper surveysArgument(const ObservationTable& table);

}  // namespace calyndra::cli
