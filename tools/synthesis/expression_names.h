#pragma once

#include <string>
#include <vector>

// Readable names of the synthetic model's expression coefficients (SyntheticExpression), for
// reports and pictures.
namespace facefit::tools {

// "jaw_open" for kJawOpen, and so on: the enumerator without its k, in snake case. Indices
// outside the enum get "expression_<index>".
std::string synthetic_expression_name(int index);

// The 48 names in column order, as make-model stores them in the model file.
std::vector<std::string> synthetic_expression_names();

}  // namespace facefit::tools
