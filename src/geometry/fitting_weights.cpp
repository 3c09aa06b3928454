/*
 * Derives the landmark weights of the pose refinement from how far the expression has moved the
 * mesh, and computes the scale of the fits' landmark terms. Vertex weights come first, because the
 * mouth landmarks then mix them through their bindings. Eye and pupil weights are constants that
 * do not depend on the mesh.
 */
#include "geometry/fitting_weights.h"

#include <cassert>
#include <cmath>

#include "geometry/shape_composition.h"
#include "model/landmark_layout.h"

namespace facefit {
namespace {

// The eye landmarks and the two pupils pull twice as hard on the pose. The mouth moves most with
// the expression; its landmarks are weighted down by how far the expression moves the mesh under
// them.
constexpr float kDoubledWeight = 2.0f;

}  // namespace

void compute_fitting_weights(const WeightedVertices& weighted, const CurrentMesh& mesh,
                             const Eigen::VectorXf& identity_coeffs,
                             const LandmarkBindings& bindings, Eigen::VectorXf& vertex_weights,
                             LandmarkVector& landmark_weights) {
  assert(vertex_weights.size() == static_cast<Eigen::Index>(weighted.vertices.size()));
  const Eigen::VectorXf neutral_shape =
      compose_shape(weighted.mean_shape, weighted.identity_basis, identity_coeffs);
  const auto vertex_count = static_cast<std::int32_t>(weighted.vertices.size());
  for (std::int32_t j = 0; j < vertex_count; ++j) {
    // j is the place in the weighted list and k the same vertex on the current mesh. The neutral
    // shape is composed over the weighted list alone, hence 3 * k on one side and 3 * j on the
    // other.
    const Eigen::Index k = weighted.vertices[j];
    const float dx = mesh.vertices[3 * k] - neutral_shape[3 * j];
    const float dy = mesh.vertices[3 * k + 1] - neutral_shape[3 * j + 1];
    const float dz = mesh.vertices[3 * k + 2] - neutral_shape[3 * j + 2];
    // A displacement of length 2 gives exp(-2), about 0.135, here and a weight of about 0.37 after
    // the root.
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
    const SurfacePoint covered = mesh.covered.covered_point(bindings[landmark]);
    // Carries the corners from covered-mesh indices to places in vertex_weights, keeping u and v;
    // the assertion demands that no place is negative.
    const SurfacePoint b{covered.u, covered.v, weighted.index_of_covered[covered.i0],
                         weighted.index_of_covered[covered.i1],
                         weighted.index_of_covered[covered.i2]};
    assert(b.i0 >= 0 && b.i1 >= 0 && b.i2 >= 0 && "mouth binding off the weighted vertices");
    landmark_weights[landmark] = (b.u * vertex_weights[b.i0] + b.v * vertex_weights[b.i1]) +
                                 ((1.0f - b.u) - b.v) * vertex_weights[b.i2];
  }
}

float squared_face_scale(std::int32_t face_size) {
  // face_size must not be 0; take_frame turns away sizes below 10 before a fit gets here. A height
  // of 510 gives 0.5, squared 0.25.
  const float scale = 255.0f / static_cast<float>(face_size);
  return scale * scale;
}

}  // namespace facefit
