#pragma once

#include "photo/one_euro_filter.h"
#include "report/fit_report.h"

// Temporal smoothing of one subject's fits along a video: the head rotation on the rotation
// group, the translation and the expression coefficients through One Euro filters, and the
// identity, which does not change within a shot, as the mean over the fits so far. Only trusted
// fits (fit_quality.h) are given to it: a fit flagged as poor would pull the track off the face.
namespace facefit::photo {

struct SmoothingSettings {
  // Rotation: beta per radian per second. Translation: beta per model unit per second (the
  // default suits millimetres). Expression: beta per coefficient unit per second. Chosen on a
  // synthesised talking head with detector-like noise (whole features shifting by 3 px), where
  // they halve the rotation error for a delay of about 1.3 frames at 30 frames per second.
  OneEuroSettings rotation{1.0, 3.0, 1.0};
  OneEuroSettings translation{0.5, 0.02, 1.0};
  OneEuroSettings expression{1.5, 0.5, 1.0};
};

class FaceSmoother {
 public:
  explicit FaceSmoother(const SmoothingSettings& settings = {});

  // The smoothed face for a trusted fit taken at `time_seconds` (increasing from call to call).
  tools::FittedFace smooth(const tools::FittedFace& fit, double time_seconds);

  // Forget the subject: the next fit starts afresh (a new shot, a lost track).
  void reset();

 private:
  RotationOneEuroFilter rotation_;
  VectorOneEuroFilter translation_;
  VectorOneEuroFilter expression_;
  Eigen::VectorXd identity_sum_;
  int identity_count_ = 0;
  bool started_ = false;
  double last_time_ = 0.0;
};

// The nearest rotation to the upper-left 3x3 block of a fitted pose.
Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& matrix);

}  // namespace facefit::photo
