#include <cmath>

#include "geometry/shape_composition.h"
#include "model/expression_fitter.h"
#include "model/landmark_layout.h"

namespace facefit {
namespace {

// The eye landmarks and the two pupils pull twice as hard on the pose. The mouth moves most with
// the expression; its landmarks are weighted down by how far the expression moves the mesh under
// them.
constexpr float kDoubledWeight = 2.0f;

}  // namespace

// vertex weight = sqrt(exp(-|d|² / 2)) for the displacement d (model units) that the expression
// adds to the identity-only shape: 1 where the expression does not move the mesh. Only the
// vertices under the weighted landmarks' bindings are read, so only they are computed.
void ExpressionFitter::update_fitting_weights() {
  const Eigen::VectorXf neutral_shape =
      compose_shape(weighted_mean_shape, weighted_identity_basis, identity_coeffs);
  const auto vertex_count = static_cast<std::int32_t>(weighted_vertices.size());
  for (std::int32_t j = 0; j < vertex_count; ++j) {
    const Eigen::Index k = weighted_vertices[j];
    const float dx = vertices[3 * k] - neutral_shape[3 * j];
    const float dy = vertices[3 * k + 1] - neutral_shape[3 * j + 1];
    const float dz = vertices[3 * k + 2] - neutral_shape[3 * j + 2];
    const float e = std::exp(((dx * dx + dy * dy) + dz * dz) * -0.5f);
    vertex_weights[j] = std::sqrt(e);
  }
  for (int landmark = kEyeLandmarks.first; landmark <= kEyeLandmarks.last; ++landmark) {
    landmark_weights[landmark] = kDoubledWeight;
  }
  for (int landmark = kPupilLandmarks.first; landmark <= kPupilLandmarks.last; ++landmark) {
    landmark_weights[landmark] = kDoubledWeight;
  }
  for (int landmark = kMouthLandmarks.first; landmark <= kMouthLandmarks.last; ++landmark) {
    const SurfacePoint covered = covered_point(landmark_bindings[landmark]);
    const SurfacePoint b{covered.u, covered.v, weighted_index_of_covered[covered.i0],
                         weighted_index_of_covered[covered.i1],
                         weighted_index_of_covered[covered.i2]};
    landmark_weights[landmark] = (b.u * vertex_weights[b.i0] + b.v * vertex_weights[b.i1]) +
                                 ((1.0f - b.u) - b.v) * vertex_weights[b.i2];
  }
}

float ExpressionFitter::squared_face_scale() const {
  const float scale = 255.0f / static_cast<float>(face_size);
  return scale * scale;
}

}  // namespace facefit
