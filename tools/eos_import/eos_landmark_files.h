#pragma once

#include <map>
#include <string>
#include <vector>

#include "landmarks/landmark_calibration.h"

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

using tools::IbugOffsets;

// Throw std::runtime_error "<path>: <reason>" for a file that cannot be read or parsed, a key that
// is not an ibug number 1..68, or a value that is not a non-negative integer.
IbugVertexMapping read_ibug_vertex_mapping(const std::string& path);

// Where a detector puts the ibug points relative to their mapped vertices, from the
// [landmark_offsets] table of a TOML file such as models/surrey-face-model/ibug_to_sfm_offsets.txt:
// ibug point number -> [x, y], the offset in the mean face's frontal plane, model units. Throws
// std::runtime_error "<path>: <reason>" as the mapping's reader does, and for a value that is not
// a pair of finite numbers.
IbugOffsets read_ibug_offsets(const std::string& path);
OutlineVertices read_outline_vertices(const std::string& path);

}  // namespace facefit::tools::eos
