#include <cmath>
#include <cstdint>

#include "interface/fit_acceptance.h"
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

// (0, 0) is what many landmark detectors report for a point they did not find. A fit follows such
// a point as well as it can: a deformable face can reach it, with a pose and size far from the
// truth, while explaining every point, which no check of the finished fit can tell from a face.
bool a_point_is_marked_missing(const ObservedLandmarks& landmarks) {
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    if (landmarks(0, landmark) == 0.0f && landmarks(1, landmark) == 0.0f) {
      return true;
    }
  }
  return false;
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
  if (take_frame(frame_points, intrinsics) == FitOutcome::rejected) {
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
                                        const CameraIntrinsics& intrinsics) {
  reset();
  set_camera(intrinsics);
  take_landmarks(frame_points);
  if (face_size_ < kMinFaceSize || face_size_ > kMaxFaceSize) {
    return FitOutcome::rejected;
  }
  // Input that cannot give a pose anyone should use (non-finite, no camera, a point marked as not
  // detected) is answered as a face out of range.
  if (!frame_is_finite(*this) || !focal_lengths_are_positive(camera_) ||
      a_point_is_marked_missing(observed_landmarks_)) {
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
