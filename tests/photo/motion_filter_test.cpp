// The rotation filter and the motion figures on hand-made rotation sequences.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <Eigen/Geometry>

#include "photo/face_smoother.h"
#include "photo/motion_figures.h"
#include "photo/one_euro_filter.h"

namespace facefit::photo {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kStep = 1.0 / 30.0;

Eigen::Matrix3d about_y(double degrees) {
  return Eigen::AngleAxisd(degrees * kPi / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
}

TEST(RotationOneEuroFilterTest, HoldsAStillHeadAndStaysARotation) {
  RotationOneEuroFilter filter({1.0, 3.0, 1.0});
  const Eigen::Matrix3d still = about_y(20.0) * Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX());
  for (int frame = 0; frame < 10; ++frame) {
    const Eigen::Matrix3d out = filter.filter(still, kStep);
    EXPECT_LT(rotation_angle_degrees(out, still), 1e-9);
    EXPECT_LT((out * out.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  }
}

// Turning through the half turn, where yaw angles wrap from +180 to -180: a filter of the angles
// would swing back through 0; this one moves a little along the short way.
TEST(RotationOneEuroFilterTest, FollowsAStepThroughTheHalfTurnTheShortWay) {
  RotationOneEuroFilter filter({1.0, 0.0, 1.0});
  filter.filter(about_y(178.0), kStep);
  double previous_distance = 4.0;
  for (int frame = 0; frame < 30; ++frame) {
    const Eigen::Matrix3d out = filter.filter(about_y(-178.0), kStep);
    const double to_target = rotation_angle_degrees(out, about_y(-178.0));
    const double from_start = rotation_angle_degrees(out, about_y(178.0));
    EXPECT_LT(to_target, previous_distance) << "frame " << frame;
    EXPECT_NEAR(to_target + from_start, 4.0, 1e-6) << "off the short arc, frame " << frame;
    previous_distance = to_target;
  }
  EXPECT_LT(previous_distance, 0.05);
}

TEST(VectorOneEuroFilterTest, FasterSignalsAreFollowedMoreClosely) {
  // One ramp slow, one fast: with beta > 0 the fast one gets the higher cut-off and lags less
  // in time, though more in value.
  const auto lag_after = [](double speed) {
    VectorOneEuroFilter filter({1.0, 0.5, 1.0});
    Eigen::VectorXd value(1);
    for (int frame = 0; frame <= 60; ++frame) {
      value[0] = speed * frame * kStep;
      filter.filter(value, kStep);
    }
    value[0] = speed * 61 * kStep;
    return (value[0] - filter.filter(value, kStep)[0]) / speed;  // seconds behind
  };
  EXPECT_LT(lag_after(20.0), 0.7 * lag_after(1.0));
}

// One step after the first sample, by the filter's definition: the speed (x1 - x0) / dt is
// low-passed at the derivative cut-off, that speed sets the cut-off of the value,
// min_cutoff + beta · |speed|, and the value moves from x0 toward x1 by that cut-off's factor.
// The derivative cut-off (5 Hz) differs from the minimum cut-off (1 Hz): a filter that took one
// for the other lands elsewhere (0.648 of the way instead of 0.751).
double expected_first_step(const OneEuroSettings& settings, double step, double dt) {
  const double speed = low_pass_factor(settings.derivative_cutoff_hz, dt) * std::abs(step) / dt;
  return low_pass_factor(settings.min_cutoff_hz + settings.beta * speed, dt) * step;
}

TEST(OneEuroFilterTest, TheDerivativeCutoffSmoothsTheSpeedAndTheMinimumCutoffTheValue) {
  const OneEuroSettings settings{1.0, 0.5, 5.0};
  const double dt = 0.1;
  // alpha(fc) = 1 / (1 + 1 / (2 pi fc dt)): 0.7585 at 5 Hz, so the speed 10 becomes 7.585, the
  // cut-off 4.793 Hz and the value moves 0.7507 of the step.
  EXPECT_NEAR(expected_first_step(settings, 1.0, dt), 0.750708, 1e-6);
  VectorOneEuroFilter vector_filter(settings);
  vector_filter.filter(Eigen::VectorXd::Zero(1), dt);
  EXPECT_NEAR(vector_filter.filter(Eigen::VectorXd::Ones(1), dt)[0],
              expected_first_step(settings, 1.0, dt), 1e-12);
  // The same with a rotation of 0.3 rad about y, beta per radian per second.
  RotationOneEuroFilter rotation_filter(settings);
  rotation_filter.filter(Eigen::Matrix3d::Identity(), dt);
  const Eigen::Matrix3d turned = rotation_filter.filter(
      Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitY()).toRotationMatrix(), dt);
  EXPECT_NEAR(Eigen::AngleAxisd(turned).angle(), expected_first_step(settings, 0.3, dt), 1e-12);
}

std::vector<RotationSample> yaw_track(const std::vector<double>& degrees, int first_frame = 0,
                                      int track = 0) {
  std::vector<RotationSample> samples;
  for (std::size_t i = 0; i < degrees.size(); ++i) {
    samples.push_back({first_frame + static_cast<int>(i), track, about_y(degrees[i])});
  }
  return samples;
}

TEST(RotationJitterTest, CountsStepsWithinATrackOnly) {
  // Steps of 1, 2, 6 and 10 degrees; the 40-degree jump between tracks and the gap are no steps.
  std::vector<RotationSample> samples = yaw_track({0, 1, 3, 9, 19});
  const std::vector<RotationSample> second = yaw_track({-21, -21}, 5, 1);
  samples.insert(samples.end(), second.begin(), second.end());
  samples.push_back({9, 1, about_y(0.0)});  // after a missing frame 8
  const JitterFigures figures = rotation_jitter(samples);
  EXPECT_EQ(figures.steps, 5);  // 1, 2, 6, 10 and the still step of track 1
  EXPECT_NEAR(figures.median_step_degrees, 2.0, 1e-9);
  EXPECT_NEAR(figures.share_over_5_degrees, 2.0 / 5.0, 1e-12);
  // Sorted steps 0, 1, 2, 6, 10: the 95th percentile sits 0.8 of the way from 6 to 10.
  EXPECT_NEAR(figures.p95_step_degrees, 6.0 + 0.8 * 4.0, 1e-9);
}

TEST(RotationLagTest, FindsAKnownDelay) {
  std::vector<double> smooth, delayed;
  for (int frame = 0; frame < 120; ++frame) {
    smooth.push_back(25.0 * std::sin(frame / 12.0));
    delayed.push_back(25.0 * std::sin((frame - 2.5) / 12.0));
  }
  EXPECT_NEAR(rotation_lag_frames(yaw_track(smooth), yaw_track(delayed)), 2.5, 0.1);
  EXPECT_NEAR(rotation_lag_frames(yaw_track(smooth), yaw_track(smooth)), 0.0, 1e-9);
}

TEST(RotationLagTest, CentredAverageDelaysNothing) {
  std::vector<double> ramp;
  for (int frame = 0; frame < 40; ++frame) {
    ramp.push_back(0.5 * frame);
  }
  const std::vector<RotationSample> averaged = centred_rotation_average(yaw_track(ramp), 3);
  // Inside the track the mean of a straight turn is its middle; at the ends it is pulled inward.
  for (int frame = 3; frame < 37; ++frame) {
    EXPECT_LT(rotation_angle_degrees(averaged[static_cast<std::size_t>(frame)].rotation,
                                     about_y(0.5 * frame)),
              1e-4)
        << "frame " << frame;
  }
}

}  // namespace
}  // namespace facefit::photo
