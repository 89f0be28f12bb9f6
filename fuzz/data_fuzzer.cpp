// The data files of `calyndra csm` and `calyndra mlr`: the whole input is the file's bytes,
// read as the commands read them (decodeText, detectSeparator, parseCsv, readObservations),
// which must give UTF-8 whatever the bytes, laid out as the worksheet
// arguments they pass (timesArgument, sharesArgument, surveysArgument) and read back by
// the functions' first reader (readSurveySeries). Bad files are CommandError, bad series
// std::runtime_error; anything else, a table that does not hold together, a sanitizer
// report or a crash is a finding.
#include "harness.hpp"

#include "input/csv_reader.hpp"
#include "input/observations.hpp"
#include "input/text_encoding.hpp"
#include "run/command_error.hpp"

#include "addin/survey_input.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <string_view>

using namespace calyndra;
using namespace calyndra::cli;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietProcess();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string source = "data.csv";
    try {
        const DecodedText decoded = decodeText(std::string(text), source);
        if (!isValidUtf8(decoded.text)) {
            fuzz::finding("decodeText returned text that is not UTF-8");
        }
        const char separator = detectSeparator(decoded.text);
        const FieldFormat format{.separator = separator, .decimalComma = separator != ','};
        const ObservationTable table =
            readObservations(parseCsv(decoded.text, source, format.separator), source, false, format);
        const std::size_t T = table.observationCount();
        const std::size_t K = table.categoryCount();
        if (T == 0 || K == 0 || table.shares.size() != T || (!table.surveys.empty() && table.surveys.size() != T)) {
            fuzz::finding("readObservations returned a table of mismatched columns");
        }
        for (const auto& row : table.shares) {
            if (row.size() != K) {
                fuzz::finding("readObservations returned a ragged table");
            }
        }
        const platform::XlfOper times = timesArgument(table);
        const platform::XlfOper shares = sharesArgument(table);
        const platform::XlfOper surveys = surveysArgument(table);
        if (times.rows() != static_cast<std::int32_t>(T) || shares.rows() != static_cast<std::int32_t>(T) ||
            shares.columns() != static_cast<std::int32_t>(K) ||
            (!surveys.isMissing() && surveys.rows() != times.rows())) {
            fuzz::finding("the worksheet arguments do not have the table's shape");
        }
        try {
            const data::SurveySeries series = addin::readSurveySeries(times, shares, surveys);
            if (series.dimension() != K || series.periods() != static_cast<Eigen::Index>(T)) {
                fuzz::finding("readSurveySeries changed the table's shape");
            }
        } catch (const std::runtime_error&) {
            // The function's answer for a series it cannot take ("Error: ..." in the cell).
        }
    } catch (const CommandError&) {
        // The command's own refusal of the file.
    } catch (const std::exception& e) {
        fuzz::finding(std::string("reading the data file ended in an exception other than CommandError: ") + e.what());
    }
    return 0;
}
