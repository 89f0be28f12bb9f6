// The check every result passes before a front end shows it: numbers the fit's arithmetic
// could not represent are an error of the inputs, said once in the result's own words.
#pragma once

#include <Eigen/Core>

#include <string>

namespace calyndra::numerics {

// Throws DataException "<label>: <x> is not a finite number; the inputs lie beyond what the
// fit's arithmetic can represent" for the first entry (column by column) that is not finite.
void requireFinite(const std::string& label, const Eigen::Ref<const Eigen::MatrixXd>& values);

}  // namespace calyndra::numerics
