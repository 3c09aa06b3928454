#pragma once

#include <cstdint>
#include <string>

#include "eos_import/eos_archive.h"

// A small model in eos's file format with the mapping and outline files that fit it, for the
// tests and the fuzzer of the importer: a 12 x 12 grid in the x-y plane (millimetres, bulging
// toward +z in the middle), 3 PCA components.
namespace facefit::tools::eos {

constexpr int kGridSize = 12;

// The vertex at a grid row (top to bottom) and column (the subject's right to left).
constexpr int grid_vertex(int row, int col) {
  return row * kGridSize + col;
}

// The grid as a MorphableModel of the given class version.
MorphableModel grid_model(std::uint32_t version);

// [landmark_mappings] TOML: every ibug point the landmark constructions read, mapped to some grid
// vertex; the outer eye corners and the chin, which the outline bands are measured from, where
// they belong. `vertex_of_first_point` (when not negative) replaces the first point's vertex.
std::string grid_mapping(int vertex_of_first_point = -1);

// The model_contour JSON: down the grid's outer columns, then in toward the chin, ending a row
// above the grid's lower border.
std::string grid_contours();

}  // namespace facefit::tools::eos
