// examples/housing_tenure.csv as a series, for the benchmarks that time the library on the
// data the README and the Python module's timings use.
#pragma once

#include "data/survey_series.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace calyndra::bench {

// The example file: comment lines, a header "year,<categories>,surveys", then the rows.
inline data::SurveySeries housingTenure() {
    std::ifstream in(CALYNDRA_EXAMPLES_DIR "/housing_tenure.csv");
    if (!in) {
        throw std::runtime_error("cannot read examples/housing_tenure.csv");
    }
    std::vector<std::vector<double>> rows;
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (header) {
            header = false;
            continue;
        }
        std::vector<double> row;
        std::stringstream fields(line);
        std::string field;
        while (std::getline(fields, field, ',')) {
            row.push_back(std::stod(field));
        }
        rows.push_back(row);
    }
    const auto n = static_cast<Eigen::Index>(rows.size());
    const auto K = static_cast<Eigen::Index>(rows.front().size()) - 2;
    Eigen::VectorXd times(n), surveys(n);
    Eigen::MatrixXd shares(n, K);
    for (Eigen::Index t = 0; t < n; ++t) {
        const auto& row = rows[static_cast<std::size_t>(t)];
        times[t] = row.front();
        surveys[t] = row.back();
        for (Eigen::Index k = 0; k < K; ++k) {
            shares(t, k) = row[static_cast<std::size_t>(k + 1)];
        }
    }
    return data::SurveySeries::fromObservations(times, shares, surveys);
}

}  // namespace calyndra::bench
