/*
 * Smooths vectors and rotations sample by sample, each filter keeping its last estimate and a
 * smoothed speed. A new sample first updates the speed, which sets the cut-off, which in turn sets
 * how far the estimate moves towards the sample. Samples must come in time order with a positive
 * dt.
 */
#include "photo/one_euro_filter.h"

#include <cmath>

#include <Eigen/Geometry>

namespace facefit::photo {
namespace {

constexpr double kPi = 3.14159265358979323846;

}  // namespace

double low_pass_factor(double cutoff_hz, double dt) {
  // At 1 Hz and 30 frames a second the time constant is 0.159 s, giving a factor of about 0.17. A
  // higher cut-off or a longer step brings it nearer 1.
  const double time_constant = 1.0 / (2.0 * kPi * cutoff_hz);
  return 1.0 / (1.0 + time_constant / dt);
}

Eigen::VectorXd VectorOneEuroFilter::filter(const Eigen::VectorXd& sample, double dt) {
  // A change of vector length also restarts the filter, since the old state no longer matches the
  // components.
  if (!started_ || value_.size() != sample.size()) {
    started_ = true;
    value_ = sample;
    speed_ = Eigen::VectorXd::Zero(sample.size());
    return value_;
  }
  const double speed_factor = low_pass_factor(settings_.derivative_cutoff_hz, dt);
  for (Eigen::Index i = 0; i < sample.size(); ++i) {
    // The speed is taken from the previous filtered value, so value_ must not be updated before
    // this.
    const double speed = (sample[i] - value_[i]) / dt;
    speed_[i] += speed_factor * (speed - speed_[i]);
    const double cutoff = settings_.min_cutoff_hz + settings_.beta * std::abs(speed_[i]);
    value_[i] += low_pass_factor(cutoff, dt) * (sample[i] - value_[i]);
  }
  return value_;
}

Eigen::Matrix3d RotationOneEuroFilter::filter(const Eigen::Matrix3d& sample, double dt) {
  if (!started_) {
    started_ = true;
    value_ = sample;
    angular_velocity_.setZero();
    return value_;
  }
  // The step is expressed in the estimate's own frame, which is why the correction below
  // multiplies on the right.
  const Eigen::Vector3d step = rotation_log(value_.transpose() * sample);
  angular_velocity_ +=
      low_pass_factor(settings_.derivative_cutoff_hz, dt) * (step / dt - angular_velocity_);
  const double cutoff = settings_.min_cutoff_hz + settings_.beta * angular_velocity_.norm();
  value_ = value_ * rotation_exp(low_pass_factor(cutoff, dt) * step);
  return value_;
}

Eigen::Vector3d rotation_log(const Eigen::Matrix3d& rotation) {
  const Eigen::AngleAxisd angle_axis(rotation);
  return angle_axis.angle() * angle_axis.axis();
}

Eigen::Matrix3d rotation_exp(const Eigen::Vector3d& rotation_vector) {
  const double angle = rotation_vector.norm();
  // A zero vector has no axis, and normalising it would divide by zero.
  if (angle == 0.0) {
    return Eigen::Matrix3d::Identity();
  }
  return Eigen::AngleAxisd(angle, rotation_vector / angle).toRotationMatrix();
}

}  // namespace facefit::photo
