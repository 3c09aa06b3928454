/*
 * Smooths a subject's fits over time: rotation, translation and expression pass through filters
 * that keep state between calls, and the identity becomes a running mean. Earlier fits influence
 * later results, so reset() must come between subjects.
 */
#include "photo/face_smoother.h"

#include <Eigen/LU>
#include <Eigen/SVD>

namespace facefit::photo {
namespace {

// The step used when two fits carry the same time stamp: one frame at 30 frames per second.
constexpr double kFallbackStepSeconds = 1.0 / 30.0;

}  // namespace

Eigen::Matrix3d nearest_rotation(const Eigen::Matrix3d& matrix) {
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(matrix, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d sign = Eigen::Matrix3d::Identity();
  // U times V transposed can be a reflection, with determinant -1; flipping the direction of the
  // smallest singular value then gives the nearest true rotation. Scale drops out: twice a
  // rotation gives that rotation back.
  sign(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  return svd.matrixU() * sign * svd.matrixV().transpose();
}

FaceSmoother::FaceSmoother(const SmoothingSettings& settings)
    : rotation_(settings.rotation),
      translation_(settings.translation),
      expression_(settings.expression) {}

void FaceSmoother::reset() {
  rotation_.reset();
  translation_.reset();
  expression_.reset();
  identity_sum_.resize(0);
  identity_count_ = 0;
  started_ = false;
}

tools::FittedFace FaceSmoother::smooth(const tools::FittedFace& fit, double time_seconds) {
  // Must run before started_ and last_time_ are updated. A first fit, or a time that does not
  // increase, takes the fallback.
  const double dt =
      started_ && time_seconds > last_time_ ? time_seconds - last_time_ : kFallbackStepSeconds;
  started_ = true;
  last_time_ = time_seconds;

  const Eigen::Matrix3d rotation =
      rotation_.filter(nearest_rotation(fit.pose.topLeftCorner<3, 3>().cast<double>()), dt);
  const Eigen::VectorXd translation =
      translation_.filter(fit.pose.topRightCorner<3, 1>().cast<double>(), dt);
  const Eigen::VectorXd expression = expression_.filter(fit.expression_coeffs.cast<double>(), dt);
  if (identity_count_ == 0) {
    // The first fit sets the length, which later fits must share until reset().
    identity_sum_ = Eigen::VectorXd::Zero(fit.identity_coeffs.size());
  }
  identity_sum_ += fit.identity_coeffs.cast<double>();
  ++identity_count_;

  tools::FittedFace smoothed = fit;
  smoothed.pose.topLeftCorner<3, 3>() = rotation.cast<float>();
  smoothed.pose.topRightCorner<3, 1>() = translation.cast<float>();
  smoothed.expression_coeffs = expression.cast<float>();
  // A coefficient fitted as 1 and then 3 comes out as 1 and then 2.
  smoothed.identity_coeffs = (identity_sum_ / identity_count_).cast<float>();
  return smoothed;
}

}  // namespace facefit::photo
