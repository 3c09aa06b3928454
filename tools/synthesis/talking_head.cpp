/*
 * Produces the ground truth of an animated head at a given time and adds detector-like noise to a
 * frame's points. Pose and one expression are sine functions of the time with no state kept
 * between calls, so frames can be asked for in any order. For a given model the identity depends
 * on its seed alone and stays the same through a sequence.
 */
#include "synthesis/talking_head.h"

#include <algorithm>

#include "model/landmark_layout.h"
#include "report/head_pose.h"
#include "synthesis/portable_math.h"
#include "synthesis/seeded_random.h"

namespace facefit::tools {
namespace {

// The features that move as one under detector noise.
constexpr LandmarkRange kNoiseFeatures[] = {kRightContourLandmarks,
                                            kLeftContourLandmarks,
                                            {37, 46},
                                            {47, 56},
                                            {57, 68},
                                            {69, 80},
                                            kNoseLandmarks,
                                            kMouthLandmarks,
                                            kPupilLandmarks,
                                            kNoseBridgeSideLandmarks};

constexpr double kIdentityClip = 2.0;

// amplitude · sin(2π t / period)
double wave(double amplitude, double period_seconds, double seconds) {
  return amplitude * portable_sin_cos(2.0 * kPi * seconds / period_seconds).sine;
}

}  // namespace

GroundTruth talking_head_truth(const FaceModel& model, const TalkingHeadSettings& settings,
                               double seconds) {
  HeadPose head;
  // Yaw peaks at 20 degrees after a quarter period, 6.0 / 4 = 1.5 s; at time 0 all three angles
  // are 0.
  head.yaw_degrees = wave(20.0, 6.0, seconds);
  head.pitch_degrees = wave(8.0, 4.5, seconds);
  head.roll_degrees = wave(5.0, 7.0, seconds);
  // Depth swings 5 cm either side of distance_cm, in step with the roll, which has the same 7 s
  // period.
  head.translation =
      settings.units_per_cm *
      Eigen::Vector3d(wave(3.0, 4.3, seconds), 0.0, settings.distance_cm + wave(5.0, 7.0, seconds));
  const float f = settings.focal_length_px;
  GroundTruth truth = neutral_ground_truth(model, head, {f, f, 640.0f, 360.0f}, 1280, 720);
  if (settings.identity_seed != 0) {
    SeededRandom random(settings.identity_seed);
    for (Eigen::Index i = 0; i < truth.identity_coeffs.size(); ++i) {
      // Drawn even for a zero column, so that skipping one leaves the later coefficients
      // unchanged.
      const double coefficient =
          std::clamp(random.standard_normal(), -kIdentityClip, kIdentityClip);
      // A column the model leaves zero has no effect, and a fit leaves its coefficient at 0.
      if (model.identity_basis.col(i).any()) {
        truth.identity_coeffs[i] = static_cast<float>(coefficient);
      }
    }
  }
  // The coefficient swings between 0.1 and 0.7; a model with too few columns skips it.
  if (truth.expression_coeffs.size() > settings.moving_expression) {
    truth.expression_coeffs[settings.moving_expression] =
        static_cast<float>(0.4 + wave(0.3, 2.5, seconds));
  }
  return truth;
}

void add_detector_noise(FitFrame& frame, const DetectorNoise& noise, std::uint32_t seed) {
  SeededRandom random(seed);
  for (const LandmarkRange& feature : kNoiseFeatures) {
    // One offset shared by the whole feature; each point then gets its own independent noise on
    // top.
    const Eigen::Vector2d shift(random.standard_normal(), random.standard_normal());
    for (int landmark = feature.first; landmark <= feature.last; ++landmark) {
      const int point = frame_point_of_landmark(landmark);
      frame.points[2 * point] += static_cast<float>(
          noise.feature_shift_px * shift.x() + noise.point_noise_px * random.standard_normal());
      frame.points[2 * point + 1] += static_cast<float>(
          noise.feature_shift_px * shift.y() + noise.point_noise_px * random.standard_normal());
    }
  }
}

}  // namespace facefit::tools
