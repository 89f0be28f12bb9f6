/*
 * Converts three worksheet arguments to Eigen objects and builds the survey series from them.
 */
#include "addin/survey_input.hpp"

#include "addin/readers.hpp"

namespace calyndra::addin {

data::SurveySeries readSurveySeries(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                    const platform::XlfOper& nbrSurveys) {
    // Separate statements fix the conversion order; nested in one call, the reads could run in any
    // order.
    const Eigen::VectorXd timeValues = readRealVector(times);
    const Eigen::MatrixXd distributionRows = readRealMatrix(probabilities);
    const Eigen::VectorXd surveyCounts = readRealVector(nbrSurveys);
    return data::SurveySeries::fromObservations(timeValues, distributionRows, surveyCounts);
}

}  // namespace calyndra::addin
