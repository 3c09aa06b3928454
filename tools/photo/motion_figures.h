#pragma once

#include <vector>

#include <Eigen/Core>

// Figures of how a head rotation moves along a video: the frame-to-frame jitter of a fitted
// track, and how far one track lags another.
namespace facefit::photo {

// One fitted frame of a track.
struct RotationSample {
  int frame = 0;  // frame number in the video
  int track = 0;  // steps are taken only between consecutive frames of one track
  Eigen::Matrix3d rotation = Eigen::Matrix3d::Identity();
};

struct JitterFigures {
  int steps = 0;                     // pairs of consecutive frames of one track
  double median_step_degrees = 0.0;  // the rotation angle between consecutive frames
  double p95_step_degrees = 0.0;
  double share_over_5_degrees = 0.0;  // of the steps
};

// Samples in frame order.
JitterFigures rotation_jitter(const std::vector<RotationSample>& samples);

// The delay of `delayed` behind `reference` in frames (fractional): the shift s in [0, max_shift]
// that minimises the mean rotation angle² between delayed[t] and reference[t - s] over the frames
// both hold, refined between whole frames by a parabola. Both in frame order; frames missing from
// either are skipped.
double rotation_lag_frames(const std::vector<RotationSample>& reference,
                           const std::vector<RotationSample>& delayed, int max_shift = 10);

// Each sample replaced by the mean rotation (the nearest rotation to the sum of the matrices) of
// the samples of its track within `half_window` frames on either side: a smoothing that delays
// nothing, the reference for measuring a causal filter's delay on a track without a known truth.
std::vector<RotationSample> centred_rotation_average(const std::vector<RotationSample>& samples,
                                                     int half_window);

// The angle of a · bᵀ, degrees.
double rotation_angle_degrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);

}  // namespace facefit::photo
