#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"

namespace facefit {

// The pose refinement's landmark weights. The eye landmarks and the two pupils weigh 2; each
// mouth landmark weighs the barycentric mix, over its binding, of the vertex weights
// sqrt(exp(-|d|² / 2)), d (model units) being what the expression adds to the identity-only shape
// at that vertex: 1 where the expression does not move the mesh. Only the weighted vertices
// (those under the mouth bindings) are computed, into `vertex_weights` (one per weighted vertex);
// the other entries of `landmark_weights` are left as they are.
void compute_fitting_weights(const WeightedVertices& weighted, const CurrentMesh& mesh,
                             const Eigen::VectorXf& identity_coeffs,
                             const LandmarkBindings& bindings, Eigen::VectorXf& vertex_weights,
                             LandmarkVector& landmark_weights);

// (255 / face_size)², the scale of the landmark terms of the pose and coefficient fits; the
// quotient is formed and squared in float.
float squared_face_scale(std::int32_t face_size);

}  // namespace facefit
