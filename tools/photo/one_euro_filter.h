#pragma once

#include <Eigen/Core>

// The One Euro filter (Casiez, Roussel and Vogel, CHI 2012): a first-order low-pass filter whose
// cut-off frequency rises with the signal's speed, so a still head is held steady while a moving
// one is followed with little lag. The cut-off is min_cutoff_hz + beta · |smoothed speed|; the
// speed itself is low-passed at derivative_cutoff_hz.
namespace facefit::photo {

struct OneEuroSettings {
  double min_cutoff_hz = 1.0;
  double beta = 0.0;  // per unit of speed (signal units per second)
  double derivative_cutoff_hz = 1.0;
};

// Smoothing factor of a first-order low-pass at `cutoff_hz` for a step of `dt` seconds.
double low_pass_factor(double cutoff_hz, double dt);

// Each component filtered on its own, with its own speed.
class VectorOneEuroFilter {
 public:
  explicit VectorOneEuroFilter(const OneEuroSettings& settings) : settings_(settings) {}

  // The filtered value after a new sample `dt` seconds after the previous one. The first sample
  // after construction or reset() is passed through.
  Eigen::VectorXd filter(const Eigen::VectorXd& sample, double dt);
  void reset() { started_ = false; }

 private:
  OneEuroSettings settings_;
  bool started_ = false;
  Eigen::VectorXd value_;
  Eigen::VectorXd speed_;
};

// Rotations filtered on the rotation group: each sample pulls the estimate along the geodesic
// towards it, by the low-pass factor of the cut-off set by the smoothed angular speed. Angles
// never wrap and the axes never lock, as filtering Euler angles would.
class RotationOneEuroFilter {
 public:
  explicit RotationOneEuroFilter(const OneEuroSettings& settings) : settings_(settings) {}

  // `sample` must be a rotation matrix; the answer is one.
  Eigen::Matrix3d filter(const Eigen::Matrix3d& sample, double dt);
  void reset() { started_ = false; }

 private:
  OneEuroSettings settings_;  // beta per radian per second
  bool started_ = false;
  Eigen::Matrix3d value_ = Eigen::Matrix3d::Identity();
  Eigen::Vector3d angular_velocity_ = Eigen::Vector3d::Zero();  // in the estimate's frame
};

// The rotation vector (axis times angle, radians) of a rotation, and back.
Eigen::Vector3d rotation_log(const Eigen::Matrix3d& rotation);
Eigen::Matrix3d rotation_exp(const Eigen::Vector3d& rotation_vector);

}  // namespace facefit::photo
