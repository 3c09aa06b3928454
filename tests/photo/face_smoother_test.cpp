// The temporal filter on a synthesised sequence: a head that turns, nods and tilts smoothly and
// opens its jaw, seen by a camera whose landmark points carry detector-like noise. Each frame is
// fitted through the C interface on its own, then filtered; the filtered track must be closer to
// the truth and steadier than the per-frame fits, and follow the motion with little delay.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

#include "facefit.h"
#include "photo/face_smoother.h"
#include "photo/motion_figures.h"
#include "report/fit_report.h"
#include "support/test_models.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"
#include "synthesis/talking_head.h"

namespace facefit::photo {
namespace {

constexpr double kFramesPerSecond = 30.0;
constexpr int kFrameCount = 150;
// At these sizes (talking_head.h) the per-frame fits jitter as much as dlib's points make them on
// a real clip (median step about 3 degrees).
constexpr tools::DetectorNoise kDetectorNoise{3.0, 1.0};

struct TrackedFrame {
  tools::GroundTruth truth;
  tools::FittedFace raw;
  tools::FittedFace smoothed;
};

// The synthetic model is in centimetres: the translation filter's speed term is rescaled from
// the millimetre default so it reacts to the same physical speed.
SmoothingSettings centimetre_settings() {
  SmoothingSettings settings;
  settings.translation.beta *= 10.0;
  return settings;
}

// Fitted once for all the tests of this file.
const std::vector<TrackedFrame>& tracked_sequence() {
  static const std::vector<TrackedFrame> frames = [] {
    const auto model =
        std::make_shared<const FaceModel>(tools::make_synthetic_face_model({2000, 7, false}));
    const testing::TemporaryFile file(tools::encode_face_model(*model));
    FitHandle handle = nullptr;
    EXPECT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_OK);
    tools::TalkingHeadSettings head;
    head.moving_expression = tools::kJawOpen;

    FaceSmoother smoother(centimetre_settings());
    std::vector<TrackedFrame> sequence;
    for (int frame = 0; frame < kFrameCount; ++frame) {
      const double seconds = frame / kFramesPerSecond;
      TrackedFrame tracked;
      tracked.truth = tools::talking_head_truth(*model, head, seconds);
      FitFrame record = tools::synthesise_frame(model, tracked.truth);
      tools::add_detector_noise(record, kDetectorNoise, static_cast<std::uint32_t>(1000 + frame));
      EXPECT_EQ(FIT_SingleRGB(handle, &record), FIT_OK);
      tracked.raw = tools::fitted_face(record);
      EXPECT_TRUE(tracked.raw.accepted) << "frame " << frame;
      tracked.smoothed = smoother.smooth(tracked.raw, seconds);
      sequence.push_back(tracked);
    }
    FIT_EXP_Destroy(&handle);
    return sequence;
  }();
  return frames;
}

struct SequenceErrors {
  double rotation_degrees = 0.0;  // mean over the frames
  double translation = 0.0;       // mean length, cm
  double expression_rms = 0.0;    // mean over the frames
  double identity_rms = 0.0;
};

// Errors of the raw or the smoothed fits against the truth, leaving out the filter's first
// second, while it settles.
SequenceErrors sequence_errors(bool smoothed) {
  SequenceErrors errors;
  int count = 0;
  for (std::size_t i = static_cast<std::size_t>(kFramesPerSecond); i < tracked_sequence().size();
       ++i) {
    const TrackedFrame& frame = tracked_sequence()[i];
    const tools::TruthErrors e =
        tools::truth_errors(smoothed ? frame.smoothed : frame.raw, frame.truth);
    errors.rotation_degrees += e.rotation_degrees;
    errors.translation += e.translation_error;
    errors.expression_rms += e.expression_rms;
    errors.identity_rms += e.identity_rms;
    ++count;
  }
  errors.rotation_degrees /= count;
  errors.translation /= count;
  errors.expression_rms /= count;
  errors.identity_rms /= count;
  return errors;
}

std::vector<RotationSample> rotations(bool smoothed, bool truth = false) {
  std::vector<RotationSample> samples;
  for (std::size_t i = 0; i < tracked_sequence().size(); ++i) {
    const TrackedFrame& frame = tracked_sequence()[i];
    const PoseMatrix& pose =
        truth ? frame.truth.pose : (smoothed ? frame.smoothed.pose : frame.raw.pose);
    samples.push_back(
        {static_cast<int>(i), 0, nearest_rotation(pose.topLeftCorner<3, 3>().cast<double>())});
  }
  return samples;
}

TEST(FaceSmootherTest, SmoothedTrackIsCloserToTheTruthThanTheFrameByFrameFits) {
  const SequenceErrors raw = sequence_errors(false);
  const SequenceErrors smoothed = sequence_errors(true);
  RecordProperty("raw_rotation_error_degrees", std::to_string(raw.rotation_degrees));
  RecordProperty("smoothed_rotation_error_degrees", std::to_string(smoothed.rotation_degrees));
  std::printf(
      "mean error raw / smoothed: rotation %.3f / %.3f deg, translation %.3f / %.3f cm, "
      "expression rms %.4f / %.4f, identity rms %.4f / %.4f\n",
      raw.rotation_degrees, smoothed.rotation_degrees, raw.translation, smoothed.translation,
      raw.expression_rms, smoothed.expression_rms, raw.identity_rms, smoothed.identity_rms);
  EXPECT_LT(smoothed.rotation_degrees, 0.75 * raw.rotation_degrees);
  EXPECT_LT(smoothed.translation, 0.8 * raw.translation);
  EXPECT_LT(smoothed.expression_rms, 0.9 * raw.expression_rms);
  EXPECT_LT(smoothed.identity_rms, 0.5 * raw.identity_rms);
}

TEST(FaceSmootherTest, SmoothedTrackIsSteadierAndFollowsTheMotionClosely) {
  const JitterFigures raw = rotation_jitter(rotations(false));
  const JitterFigures smoothed = rotation_jitter(rotations(true));
  const JitterFigures truth = rotation_jitter(rotations(false, true));
  const double lag = rotation_lag_frames(rotations(false, true), rotations(true));
  std::printf(
      "median / p95 step: truth %.3f / %.3f, raw %.3f / %.3f, smoothed %.3f / %.3f deg; "
      "lag behind the truth %.2f frames\n",
      truth.median_step_degrees, truth.p95_step_degrees, raw.median_step_degrees,
      raw.p95_step_degrees, smoothed.median_step_degrees, smoothed.p95_step_degrees, lag);
  EXPECT_LT(smoothed.median_step_degrees, 0.5 * raw.median_step_degrees);
  EXPECT_LT(smoothed.p95_step_degrees, 0.5 * raw.p95_step_degrees);
  EXPECT_LT(lag, 2.0);
}

// Two fits with the same time stamp (a video whose frames repeat one): the step between them is
// taken as one frame, so nothing divides by zero and the smoothed face stays finite, moving
// toward the new fit.
TEST(FaceSmootherTest, TheSameTimeStampTwiceStaysFinite) {
  tools::FittedFace first;
  first.pose = PoseMatrix::Identity();
  first.pose(2, 3) = 500.0f;
  first.identity_coeffs = Eigen::VectorXf::Zero(100);
  first.expression_coeffs = Eigen::VectorXf::Zero(48);
  first.accepted = true;
  tools::FittedFace second = first;
  second.pose.topLeftCorner<3, 3>() =
      Eigen::AngleAxisf(0.2f, Eigen::Vector3f::UnitY()).toRotationMatrix();
  second.pose(0, 3) = 10.0f;
  second.expression_coeffs[3] = 0.5f;
  FaceSmoother smoother;
  smoother.smooth(first, 1.0);
  const tools::FittedFace repeated = smoother.smooth(second, 1.0);
  EXPECT_TRUE(repeated.pose.allFinite());
  EXPECT_TRUE(repeated.expression_coeffs.allFinite());
  EXPECT_TRUE(repeated.identity_coeffs.allFinite());
  EXPECT_GT(repeated.pose(0, 3), 0.0f);
  EXPECT_LT(repeated.pose(0, 3), 10.0f);
  EXPECT_GT(repeated.expression_coeffs[3], 0.0f);
}

}  // namespace
}  // namespace facefit::photo
