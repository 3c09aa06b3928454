// FIT_SingleRGB: one frame in, pose and coefficients out.

#include <algorithm>

#include "facefit.h"
#include "interface/fitter_handle.h"
#include "interface/status_boundary.h"
#include "model/coefficient_counts.h"
#include "model/expression_fitter.h"
#include "model/landmark_layout.h"

namespace {

using facefit::ExpressionFitter;

// The record's sizes are the fitter's: one number under a C name and a C++ name.
static_assert(FIT_FRAME_POINT_COUNT == facefit::kFramePointCount, "frame points");
static_assert(FIT_IDENTITY_COUNT == facefit::kIdentityCount, "identity coefficients");
static_assert(FIT_EXPRESSION_COUNT == facefit::kExpressionCount, "expression coefficients");
static_assert(FIT_POSE_SIZE == facefit::PoseMatrix::SizeAtCompileTime, "pose floats");

void copy_results(const ExpressionFitter& fitter, FitFrame& frame) {
  std::copy_n(fitter.expression_coeffs().data(), facefit::kExpressionCount,
              frame.expression_coeffs);
  std::copy_n(fitter.identity_coeffs().data(), facefit::kIdentityCount, frame.identity_coeffs);
  std::copy_n(fitter.pose().data(), FIT_POSE_SIZE, frame.pose);
}

// What a frame that was not fitted receives: the identity pose and zero coefficients.
void write_unfitted_results(FitFrame& frame) {
  std::fill_n(frame.pose, FIT_POSE_SIZE, 0.0f);
  for (int diagonal = 0; diagonal < 4; ++diagonal) {
    frame.pose[5 * diagonal] = 1.0f;
  }
  std::fill_n(frame.identity_coeffs, facefit::kIdentityCount, 0.0f);
  std::fill_n(frame.expression_coeffs, facefit::kExpressionCount, 0.0f);
}

}  // namespace

extern "C" FACEFIT_API int FIT_SingleRGB(FitHandle handle, FitFrame* frame) {
  if (handle == nullptr || frame == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  ExpressionFitter& fitter = handle->fitter;
  const int status = facefit::status_boundary([&] {
    const facefit::CameraIntrinsics intrinsics{frame->fx, frame->fy, frame->cx, frame->cy};
    fitter.fit_frame(frame->points, intrinsics);
    copy_results(fitter, *frame);
    return FIT_OK;
  });
  if (status != FIT_OK) {
    write_unfitted_results(*frame);
  }
  return status;
}
