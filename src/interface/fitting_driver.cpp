#include <algorithm>
#include <cmath>

#include "interface/fit_acceptance.h"
#include "interface/frame_admission.h"
#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"

namespace facefit {
namespace {

constexpr int kIterations = 10;
constexpr float kRegularizationDecay = 0.7f;
constexpr float kRegularizationFloor = 1.0f;

bool results_are_finite(const ExpressionFitter& fitter) {
  return fitter.pose().allFinite() && fitter.identity_coeffs().allFinite() &&
         fitter.expression_coeffs().allFinite();
}

}  // namespace

float next_regularization_weight(float weight) {
  const float relaxed = weight * kRegularizationDecay;
  return std::max(relaxed, kRegularizationFloor);
}

FitOutcome ExpressionFitter::fit_frame(const float* frame_points,
                                       const CameraIntrinsics& intrinsics) {
  if (run_fit_schedule(frame_points, intrinsics) == FitOutcome::rejected) {
    return FitOutcome::rejected;
  }
  // The schedule never stops on its own; a fit that lost the face is caught here, at the end.
  if (!fit_is_acceptable(assess_fit(*this))) {
    reset();
    return FitOutcome::rejected;
  }
  return FitOutcome::accepted;
}

FitOutcome ExpressionFitter::run_fit_schedule(const float* frame_points,
                                              const CameraIntrinsics& intrinsics) {
  reset();
  set_camera(intrinsics);
  take_landmarks(frame_points);
  if (!frame_is_fittable(camera_, observed_landmarks_, face_size_)) {
    return FitOutcome::rejected;
  }

  estimate_initial_pose();
  update_contour_bindings();
  update_fitting_weights();
  RegularizationWeights weights{kInitialRegularization, kInitialRegularization};
  for (int iteration = 0; iteration < kIterations; ++iteration) {
    refine_pose();
    update_contour_bindings();
    update_identity_coeffs(&weights.identity_weight);
    update_expression_coeffs(&weights);
    weights.expression_weight = next_regularization_weight(weights.expression_weight);
    weights.identity_weight = next_regularization_weight(weights.identity_weight);
    update_fitting_weights();
  }

  // A fit that left the finite numbers (a landmark at depth 0, a degenerate pose, overflow) is
  // reported like a rejected frame, never as a face.
  if (!results_are_finite(*this)) {
    reset();
    return FitOutcome::rejected;
  }
  return FitOutcome::accepted;
}

}  // namespace facefit
