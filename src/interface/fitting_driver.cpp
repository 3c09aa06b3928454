#include <cmath>
#include <cstdint>

#include "interface/fit_acceptance.h"
#include "interface/missing_landmarks.h"
#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"

namespace facefit {
namespace {

// Faces smaller than this (pixels of face box height) carry too little detail to fit; the upper
// bound only excludes absurd inputs.
constexpr std::int32_t kMinFaceSize = 10;
constexpr std::int32_t kMaxFaceSize = 1000000;

bool frame_is_finite(const ExpressionFitter& fitter) {
  const CameraIntrinsics& camera = fitter.camera();
  return std::isfinite(camera.fx) && std::isfinite(camera.fy) && std::isfinite(camera.cx) &&
         std::isfinite(camera.cy) && fitter.observed_landmarks().allFinite();
}

// A focal length of zero sees nothing, and a negative one mirrors the image: neither is a camera.
bool focal_lengths_are_positive(const CameraIntrinsics& camera) {
  return camera.fx > 0.0f && camera.fy > 0.0f;
}

bool results_are_finite(const ExpressionFitter& fitter) {
  return fitter.pose().allFinite() && fitter.identity_coeffs().allFinite() &&
         fitter.expression_coeffs().allFinite();
}

}  // namespace

FitOutcome ExpressionFitter::fit_frame(const float* frame_points,
                                       const CameraIntrinsics& intrinsics,
                                       const float* point_confidence) {
  if (run_fit_schedule(frame_points, intrinsics, point_confidence) == FitOutcome::rejected) {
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
                                              const CameraIntrinsics& intrinsics,
                                              const float* point_confidence) {
  if (take_frame(frame_points, intrinsics, point_confidence) == FitOutcome::rejected) {
    return FitOutcome::rejected;
  }
  // Without a pose from EPnP (degenerate inner points) the fit starts from the reset's identity
  // pose, as it always has, and the end-of-fit check judges where it ends.
  estimate_initial_pose();
  update_contour_bindings();
  update_fitting_weights();
  RegularizationWeights weights = initial_regularization();
  for (int iteration = 0; iteration < kFitIterations; ++iteration) {
    run_iteration(weights);
  }

  // A fit that left the finite numbers (a landmark at depth 0, a degenerate pose, overflow) is
  // reported like a rejected frame, never as a face.
  if (!results_are_finite(*this)) {
    reset();
    return FitOutcome::rejected;
  }
  return FitOutcome::accepted;
}

FitOutcome ExpressionFitter::take_frame(const float* frame_points,
                                        const CameraIntrinsics& intrinsics,
                                        const float* point_confidence) {
  reset();
  set_camera(intrinsics);
  if (!confidences_are_valid(point_confidence)) {
    return FitOutcome::rejected;
  }
  take_landmarks(frame_points, point_confidence);
  if (face_size_ < kMinFaceSize || face_size_ > kMaxFaceSize) {
    return FitOutcome::rejected;
  }
  // Input that cannot give a pose anyone should use (non-finite, no camera, too few of the points
  // found) is answered as a face out of range.
  if (!frame_is_finite(*this) || !focal_lengths_are_positive(camera_) ||
      too_many_missing(landmark_confidence_)) {
    return FitOutcome::rejected;
  }
  return FitOutcome::accepted;
}

void ExpressionFitter::run_iteration(RegularizationWeights& weights, IterationSteps steps) {
  refine_pose();
  update_contour_bindings();
  if (steps.identity) {
    update_identity_coeffs(&weights.identity_weight);
  }
  if (steps.expression) {
    update_expression_coeffs(&weights);
  }
  weights.expression_weight = next_regularization_weight(weights.expression_weight);
  weights.identity_weight = next_regularization_weight(weights.identity_weight);
  update_fitting_weights();
}

}  // namespace facefit
