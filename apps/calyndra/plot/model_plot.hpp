// The --plot picture of `calyndra csm` and `calyndra mlr`, put together from the data file
// and the function's result: the observed shares as points, the fitted and extrapolated
// shares with their bounds as curves. svg_plot.hpp draws it.
#pragma once

#include "input/observations.hpp"
#include "plot/svg_plot.hpp"
#include "report/result_layout.hpp"

#include <string>
#include <vector>

namespace calyndra::cli {

// Observed points of every category, with the curves still to fill; the bands are named
// after the confidence level ("95% bounds").
Plot observationsPlot(const ObservationTable& data, const std::string& title, double confLevel);

// The extrapolation as the curves and bounds of the plot's categories, in the same order.
void addCurves(Plot& plot, const Extrapolation& e);

// The times of the MLR plot's curves: evenly spaced from the first observation to the
// last observation or asked time, plus those times themselves, in increasing order. Times
// the plot cannot show are left out; there may be none.
std::vector<double> mlrCurveTimes(const ObservationTable& data, const std::vector<double>& asked);

}  // namespace calyndra::cli
