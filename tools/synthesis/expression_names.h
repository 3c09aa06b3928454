#pragma once

#include <string>

// Readable names of the synthetic model's expression coefficients (SyntheticExpression), for
// reports and pictures.
namespace facefit::tools {

// "jaw_open" for kJawOpen, and so on: the enumerator without its k, in snake case. Indices
// outside the enum get "expression_<index>".
std::string synthetic_expression_name(int index);

}  // namespace facefit::tools
