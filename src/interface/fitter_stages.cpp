// The stages of a fit as methods of the fitter, under the names they have in the fitting driver.
// Each hands the members its stage reads to the stage function and stores what it returns; the
// work, and the order of every floating-point operation, lives in the stage functions.

#include <algorithm>
#include <optional>

#include "fitting/expression_fit.h"
#include "fitting/identity_fit.h"
#include "fitting/landmark_linearization.h"
#include "geometry/contour_selection.h"
#include "geometry/fitting_weights.h"
#include "geometry/landmark_evaluation.h"
#include "interface/landmark_intake.h"
#include "interface/missing_landmarks.h"
#include "model/expression_fitter.h"
#include "pose/initial_pose.h"
#include "pose/pose_refinement.h"

namespace facefit {

// The order matters: the confidences are derived from the stored points, and the face size from
// both. Validity of point_confidence and the range of the size are checked by take_frame, before
// and after this call.
void ExpressionFitter::take_landmarks(const float* frame_points, const float* point_confidence) {
  observed_landmarks_ = frame_landmarks(frame_points);
  landmark_confidence_ = facefit::landmark_confidence(observed_landmarks_, point_confidence);
  face_size_ = face_box_height(observed_landmarks_, landmark_confidence_);
}

Eigen::Vector3f ExpressionFitter::evaluate_surface_point(const SurfacePoint& point) const {
  return facefit::evaluate_surface_point(current_mesh(), point);
}

void ExpressionFitter::update_contour_bindings() {
  const ContourBindings contour =
      select_contour_bindings(*model_, current_mesh(), pose_, camera_matrix_);
  // Overwrites just the leading outline entries; the inner landmarks behind them keep their
  // bindings. The choice depends on pose_ and the mesh, which is why run_iteration calls this
  // right after refine_pose.
  std::copy(contour.begin(), contour.end(), landmark_bindings_.begin());
}

// Reads the mesh and the identity coefficients as they stand, so it belongs after the coefficient
// steps; the weights it leaves are those the next refine_pose uses.
void ExpressionFitter::update_fitting_weights() {
  compute_fitting_weights(covered_.weighted, current_mesh(), identity_coeffs_, landmark_bindings_,
                          vertex_weights_, landmark_weights_);
}

float ExpressionFitter::squared_face_scale() const {
  // face_size_ has to be set by take_landmarks first, as it is the divisor.
  return facefit::squared_face_scale(face_size_);
}

bool ExpressionFitter::estimate_initial_pose() {
  const std::optional<PoseMatrix> pose =
      initial_pose(inner_correspondences(current_mesh(), landmark_bindings_, observed_landmarks_,
                                         landmark_confidence_),
                   camera_);
  // On failure pose_ is left untouched, so the caller can go on from the pose it already had.
  if (!pose) {
    return false;
  }
  pose_ = *pose;
  return true;
}

void ExpressionFitter::refine_pose() {
  // The landmark positions are computed once from the present mesh and stay fixed while the pose
  // is refined; the current pose_ serves as the starting point.
  const PoseProblem problem{camera_,
                            landmark_positions(current_mesh(), landmark_bindings_),
                            observed_landmarks_,
                            landmark_confidence_,
                            landmark_weights_,
                            squared_face_scale()};
  pose_ = refined_pose(problem, pose_);
}

void ExpressionFitter::update_identity_coeffs(const float* weight) {
  // Built anew from the pose, mesh and bindings of the moment, so it must follow refine_pose and
  // update_contour_bindings. weight is dereferenced unchecked and must not be null.
  const CoefficientProblem problem =
      coefficient_problem(camera_, pose_, squared_face_scale(), current_mesh(), landmark_bindings_,
                          observed_landmarks_);
  const Eigen::VectorXf step = identity_step(problem, covered_.identity_rows, landmark_confidence_,
                                             identity_coeffs_, *weight);
  // Coefficients and vertices are passed together with the basis that links them, because later
  // stages read both and need them to describe the same face.
  apply_coefficient_step(step, covered_.identity_basis, identity_coeffs_, vertices_);
}

void ExpressionFitter::update_expression_coeffs(const RegularizationWeights* weights) {
  // The problem is not shared with the identity step: when both run in an iteration, that step has
  // already changed the vertices, and this one has to start from the moved mesh.
  const CoefficientProblem problem =
      coefficient_problem(camera_, pose_, squared_face_scale(), current_mesh(), landmark_bindings_,
                          observed_landmarks_);
  const Eigen::VectorXf step = expression_step(problem, covered_.expression_rows,
                                               landmark_confidence_, expression_coeffs_, *weights);
  apply_coefficient_step(step, covered_.expression_basis, expression_coeffs_, vertices_);
}

}  // namespace facefit
