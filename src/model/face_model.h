#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "model/surface_point.h"

namespace facefit {

using Triangle = std::array<std::int32_t, 3>;
using VertexPair = std::array<float, 2>;

// A 3D morphable face model as read from its file. Shapes are 3V vectors with vertex k at entries
// 3k, 3k+1, 3k+2 (x, y, z); column j of a basis is the displacement of the whole mesh per unit of
// coefficient j. Immutable once loaded.
struct FaceModel {
  Eigen::VectorXf mean_shape;
  Eigen::MatrixXf identity_basis;
  Eigen::MatrixXf expression_basis;
  Eigen::MatrixXf aux_vertex_matrix;  // V x C, kept but never used by the fit
  Eigen::VectorXf aux_mean;           // kept but never used by the fit
  Eigen::MatrixXf aux_basis;          // kept but never used by the fit
  std::vector<VertexPair> aux_vertex_pairs;
  std::vector<Triangle> triangles;
  std::vector<SurfacePoint> fixed_bindings;
  std::vector<ContourCandidates> contour_candidates;

  std::int32_t vertex_count() const { return static_cast<std::int32_t>(mean_shape.size() / 3); }
};

}  // namespace facefit
