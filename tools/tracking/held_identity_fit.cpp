#include "tracking/held_identity_fit.h"

#include <utility>

#include "interface/fit_acceptance.h"
#include "model/regularization_weights.h"

namespace facefit::tools {

HeldIdentityFitter::HeldIdentityFitter(std::shared_ptr<const FaceModel> model)
    : fitter_(std::move(model)),
      held_identity_(Eigen::VectorXf::Zero(fitter_.face_model().identity_basis.cols())) {}

void HeldIdentityFitter::hold_identity(const Eigen::VectorXf& identity_coeffs) {
  held_identity_ = identity_coeffs;
}

bool HeldIdentityFitter::takes_frame(const float* frame_points, const CameraIntrinsics& camera) {
  return fitter_.take_frame(frame_points, camera) == FitOutcome::accepted;
}

bool HeldIdentityFitter::result_is_acceptable() const {
  if (!fitter_.pose().allFinite() || !fitter_.expression_coeffs().allFinite()) {
    return false;
  }
  return fit_is_acceptable(assess_fit(fitter_));
}

bool HeldIdentityFitter::fit(const float* frame_points, const CameraIntrinsics& camera,
                             const std::optional<PoseMatrix>& start_pose,
                             const Eigen::VectorXf& start_expression,
                             const HeldIdentitySchedule& schedule) {
  if (!takes_frame(frame_points, camera)) {
    return false;
  }
  fitter_.set_identity_coeffs(held_identity_);
  fitter_.set_expression_coeffs(start_expression);
  if (start_pose) {
    fitter_.set_pose(*start_pose);
  } else {
    // Without a pose from EPnP the fit starts from the identity pose, as the single-frame fit
    // does, and the acceptance check judges where it ends.
    fitter_.estimate_initial_pose();
  }
  fitter_.update_contour_bindings();
  fitter_.update_fitting_weights();
  for (int round = 0; round < schedule.rounds; ++round) {
    // The weight is held, not relaxed: each round starts from the schedule's.
    RegularizationWeights weights{schedule.expression_weight, 0.0f};
    fitter_.run_iteration(weights, IterationSteps{false, true});
  }
  return result_is_acceptable();
}

}  // namespace facefit::tools
