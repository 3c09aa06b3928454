#include "tracking/held_identity_fit.h"

#include <algorithm>
#include <utility>

#include "fitting/expression_fit.h"
#include "fitting/landmark_linearization.h"
#include "geometry/contour_selection.h"
#include "geometry/fitting_weights.h"
#include "geometry/landmark_evaluation.h"
#include "interface/fit_acceptance.h"
#include "interface/landmark_intake.h"
#include "model/regularization_weights.h"
#include "pose/initial_pose.h"
#include "pose/pose_refinement.h"

namespace facefit::tools {

FrameObservation observe_frame(const float* frame_points, const CameraIntrinsics& camera) {
  FrameObservation frame{camera, frame_landmarks(frame_points), 0};
  frame.face_size = face_box_height(frame.observed);
  return frame;
}

HeldIdentityFitter::HeldIdentityFitter(std::shared_ptr<const FaceModel> model)
    : model_(std::move(model)),
      covered_(cover_mesh(*model_, MeshCoverage::fitted_vertices)),
      frame_{{0.0f, 0.0f, 0.0f, 0.0f}, ObservedLandmarks::Zero(), 0},
      camera_matrix_(CameraMatrix::Zero()),
      expression_coeffs_(Eigen::VectorXf::Zero(model_->expression_basis.cols())),
      pose_(PoseMatrix::Identity()),
      landmark_bindings_{} {
  unit_weights_.setOnes();
  landmark_weights_.setOnes();
  vertex_weights_.setOnes(static_cast<Eigen::Index>(covered_.weighted.vertices.size()));
  hold_identity(Eigen::VectorXf::Zero(model_->identity_basis.cols()));
}

void HeldIdentityFitter::hold_identity(const Eigen::VectorXf& identity_coeffs) {
  identity_coeffs_ = identity_coeffs;
  identity_shape_ = covered_.mean_shape + covered_.identity_basis * identity_coeffs_;
}

void HeldIdentityFitter::start_frame(const FrameObservation& frame,
                                     const Eigen::VectorXf& start_expression) {
  frame_ = frame;
  camera_matrix_ = make_camera_matrix(frame.camera);
  expression_coeffs_ = start_expression;
  vertices_ = identity_shape_ + covered_.expression_basis * expression_coeffs_;
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    landmark_bindings_[landmark] = model_->contour_candidates[landmark].front();
  }
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    landmark_bindings_[kFirstInnerLandmark + inner] = model_->fixed_bindings[inner];
  }
}

void HeldIdentityFitter::update_contour_bindings() {
  const ContourBindings contour =
      select_contour_bindings(*model_, current_mesh(), pose_, camera_matrix_);
  std::copy(contour.begin(), contour.end(), landmark_bindings_.begin());
}

void HeldIdentityFitter::update_fitting_weights() {
  compute_fitting_weights(covered_.weighted, current_mesh(), identity_coeffs_, landmark_bindings_,
                          vertex_weights_, landmark_weights_);
}

void HeldIdentityFitter::refine_pose() {
  const PoseProblem problem{
      frame_.camera,     landmark_positions(current_mesh(), landmark_bindings_),
      frame_.observed,   unit_weights_,
      landmark_weights_, squared_face_scale(frame_.face_size)};
  pose_ = refined_pose(problem, pose_);
}

void HeldIdentityFitter::update_expression_coeffs(float weight) {
  const CoefficientProblem problem =
      coefficient_problem(frame_.camera, pose_, squared_face_scale(frame_.face_size),
                          current_mesh(), landmark_bindings_, frame_.observed);
  const Eigen::VectorXf step = expression_step(problem, covered_.expression_rows, unit_weights_,
                                               expression_coeffs_, {weight, weight});
  apply_coefficient_step(step, covered_.expression_basis, expression_coeffs_, vertices_);
}

bool HeldIdentityFitter::result_is_acceptable() const {
  if (!pose_.allFinite() || !expression_coeffs_.allFinite()) {
    return false;
  }
  return fit_is_acceptable(assess_fit(landmark_positions(current_mesh(), landmark_bindings_), pose_,
                                      frame_.camera, frame_.observed));
}

bool HeldIdentityFitter::fit(const FrameObservation& frame,
                             const std::optional<PoseMatrix>& start_pose,
                             const Eigen::VectorXf& start_expression,
                             const HeldIdentitySchedule& schedule) {
  start_frame(frame, start_expression);
  if (start_pose) {
    pose_ = *start_pose;
  } else {
    pose_ = initial_pose(inner_correspondences(current_mesh(), landmark_bindings_, frame_.observed),
                         frame_.camera);
  }
  update_contour_bindings();
  update_fitting_weights();
  for (int round = 0; round < schedule.rounds; ++round) {
    refine_pose();
    update_contour_bindings();
    update_expression_coeffs(schedule.expression_weight);
    update_fitting_weights();
  }
  return result_is_acceptable();
}

}  // namespace facefit::tools
