// xlMLR, the worksheet function vantorelMLR: fits a multinomial logistic regression on
// time to the observed distributions and predicts them, with confidence bounds, at the
// given extrapolation times. Returns one labelled array, or one text on failure. A view of
// mlr/regression_model.hpp: it reads its arguments, runs that API's steps and lays out the
// mlr::RegressionResult.
#pragma once

#include "platform/xlf_oper.hpp"

namespace calyndra::mlr {
struct RegressionResult;  // mlr/regression_model.hpp
}

namespace calyndra::addin {

// Arguments: times, probabilities (one distribution per row), nbrSurveys (optional, 1 per
// time), extrapT (optional list of times), confLevel (optional, 0.95).
platform::XlfOper xlMLR(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                        const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                        const platform::XlfOper& confLevel);

// xlMLR for front ends that print the result as well as lay it out: the same array or
// error text, and on success `record` (when given) receives the typed record the array
// lays out. No function wizard answer.
platform::XlfOper mlrWorksheetCall(const platform::XlfOper& times, const platform::XlfOper& probabilities,
                                   const platform::XlfOper& nbrSurveys, const platform::XlfOper& extrapT,
                                   const platform::XlfOper& confLevel, mlr::RegressionResult* record);

}  // namespace calyndra::addin
