#pragma once

#include <map>
#include <string>
#include <vector>

// The two text files that tie eos's model to the 68-point ibug layout.
namespace facefit::tools::eos {

// ibug point number (1..68, as the TOML file writes it) -> model vertex index, from the
// [landmark_mappings] table of a file such as ibug_to_sfm.txt.
using IbugVertexMapping = std::map<int, int>;

// The model's outline vertices from a file such as sfm_model_contours.json: each side's list as
// the file orders it (for the SFM: from the temple down to the chin). `right` is the subject's
// right (the model's -x side).
struct OutlineVertices {
  std::vector<int> right;
  std::vector<int> left;
};

// Throw std::runtime_error "<path>: <reason>" for a file that cannot be read or parsed, a key that
// is not an ibug number 1..68, or a value that is not a non-negative integer.
IbugVertexMapping read_ibug_vertex_mapping(const std::string& path);
OutlineVertices read_outline_vertices(const std::string& path);

}  // namespace facefit::tools::eos
