/*
 * Turns bindings into model-space positions by mixing the three corners of a triangle on the
 * current mesh, one point at a time or for the whole landmark set.
 */
#include "geometry/landmark_evaluation.h"

#include <algorithm>
#include <cassert>

namespace facefit {

Eigen::Vector3f evaluate_surface_point(const CurrentMesh& mesh, const SurfacePoint& model_point) {
  // Bindings carry model vertex indices, while the vertex array is read by covered index, so this
  // translation must come before the corners are looked up.
  const SurfacePoint point = mesh.covered.covered_point(model_point);
  assert(3 * static_cast<Eigen::Index>(std::max({point.i0, point.i1, point.i2})) + 3 <=
         mesh.vertices.size());
  const auto third_weight =
      static_cast<float>((1.0 - static_cast<double>(point.u)) - static_cast<double>(point.v));
  const float* p0 = mesh.vertices.data() + 3 * static_cast<Eigen::Index>(point.i0);
  const float* p1 = mesh.vertices.data() + 3 * static_cast<Eigen::Index>(point.i1);
  const float* p2 = mesh.vertices.data() + 3 * static_cast<Eigen::Index>(point.i2);
  Eigen::Vector3f position;
  for (int c = 0; c < 3; ++c) {
    // With u = 0.5, v = 0.25 and corner values 4, 8 and 0 this gives (2 + 2) + 0.25 * 0 = 4.
    position[c] = (point.u * p0[c] + point.v * p1[c]) + third_weight * p2[c];
  }
  return position;
}

LandmarkPositions landmark_positions(const CurrentMesh& mesh, const LandmarkBindings& bindings) {
  LandmarkPositions positions;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    positions[landmark] = evaluate_surface_point(mesh, bindings[landmark]);
  }
  return positions;
}

}  // namespace facefit
