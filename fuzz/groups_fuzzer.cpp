// The files of many series (`csm --by g`): the whole input is the file's bytes, scanned and
// then read group by group as the command reads them (scanGroupFile, GroupFileSource),
// with `g` as the key column and the other columns guessed. A bad file is CommandError;
// a group's own problems are its error. Anything else, a group whose series does not hold
// together, a sanitizer report or a crash is a finding.
#include "harness.hpp"

#include "input/group_file.hpp"
#include "run/command_error.hpp"

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <iostream>
#include <string>

using namespace calyndra;
using namespace calyndra::cli;

namespace {

// The reader takes a path: each input is written to this process's own file.
const std::string& inputPath() {
    static const std::string path = "/tmp/calyndra-fuzz-groups-" + std::to_string(::getpid()) + ".csv";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::quietProcess();
    // The reader's warnings (a file read as Windows-1252) would flood the fuzzer's output;
    // findings are written with fprintf, which this leaves alone.
    std::cerr.rdbuf(nullptr);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(inputPath(), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    try {
        GroupColumns columns;
        columns.by = {"g"};
        const GroupFileScan scan = scanGroupFile(inputPath(), columns, {});
        GroupFileSource source(inputPath(), scan, false);
        std::uint64_t groups = 0;
        while (const std::optional<batch::Group> group = source.next()) {
            ++groups;
            if (group->key.size() != 1) {
                fuzz::finding("a group's key has another number of values than --by names");
            }
            if (group->rows.error) {
                continue;
            }
            const data::SurveySeries& series = group->rows.series;
            const auto K = static_cast<Eigen::Index>(group->rows.categories.size());
            if (series.probabilities.rows() != K || series.times.size() != series.probabilities.cols() ||
                series.nbrSurveys.size() != series.times.size() || series.times.size() == 0) {
                fuzz::finding("a group's series does not have the shape of its categories and times");
            }
            for (Eigen::Index t = 1; t < series.times.size(); ++t) {
                if (!(series.times[t - 1] < series.times[t])) {
                    fuzz::finding("a group's times are not increasing");
                }
            }
        }
        if (groups != scan.groups) {
            fuzz::finding("the groups read differ in number from the groups the scan counted");
        }
    } catch (const CommandError&) {
        // The command's own refusal of the file.
    } catch (const std::exception& e) {
        fuzz::finding(std::string("reading the file of groups ended in an exception other than CommandError: ") +
                      e.what());
    }
    return 0;
}
