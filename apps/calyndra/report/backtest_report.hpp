// What `calyndra compare` prints and writes: the ranking table with its one-line verdict,
// the scores by horizon and what went wrong, for reading; the same table as CSV (--csv);
// every prediction as CSV (--predictions); and the picture of predicted against observed
// shares (--plot).
#pragma once

#include "backtest/backtest.hpp"
#include "input/observations.hpp"
#include "plot/backtest_plot.hpp"

#include <iosfwd>
#include <string>

namespace calyndra::cli {

void writeBacktestReport(std::ostream& out, const ObservationTable& data, const std::string& source,
                         const backtest::Backtest& backtest);

// The verdict line, without its line break: which model predicted best, against which, and
// how often it did so origin by origin.
std::string backtestVerdict(const backtest::Backtest& backtest);

// One row per model, in the order asked: its rank (empty when not ranked), its scores in
// total and by horizon, the fit to the whole series. Numbers in their shortest round-trip
// form; a score that does not apply is an empty field.
void writeBacktestCsv(std::ostream& out, const backtest::Backtest& backtest);

// One row per model, origin, horizon and category: the observed share, the prediction
// and its bounds.
void writePredictionsCsv(std::ostream& out, const ObservationTable& data, const backtest::Backtest& backtest);

BacktestPlot backtestPlot(const backtest::Backtest& backtest, const std::string& source);

}  // namespace calyndra::cli
