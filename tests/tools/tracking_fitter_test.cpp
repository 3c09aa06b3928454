// The tracking fitter on synthesised talking heads of the synthetic model (talking_head.h): it
// must follow the truth more closely than fitting every frame on its own, hold a track's identity
// once estimated and estimate it anew for the next track, and start from the previous frame only
// when that frame's fit was trusted.

#include "tracking/tracking_fitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "report/fit_report.h"
#include "report/head_pose.h"
#include "support/talking_head_runs.h"
#include "support/test_models.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"
#include "synthesis/talking_head.h"

namespace facefit::tools {
namespace {

constexpr double kFramesPerSecond = 30.0;
constexpr DetectorNoise kDetectorNoise{3.0, 1.0};

std::shared_ptr<const FaceModel> synthetic_model() {
  static const auto model =
      std::make_shared<const FaceModel>(make_synthetic_face_model({2000, 7, false}));
  return model;
}

TalkingHeadSettings talking_head(std::uint32_t identity_seed) {
  TalkingHeadSettings head;
  head.identity_seed = identity_seed;
  head.moving_expression = kJawOpen;
  return head;
}

FitFrame noisy_frame(const TalkingHeadSettings& head, int frame) {
  const GroundTruth truth = talking_head_truth(*synthetic_model(), head, frame / kFramesPerSecond);
  FitFrame record = synthesise_frame(synthetic_model(), truth);
  add_detector_noise(record, kDetectorNoise, 100u * head.identity_seed + frame);
  return record;
}

double rms_difference(const Eigen::VectorXf& a, const Eigen::VectorXf& b) {
  return std::sqrt((a - b).squaredNorm() / static_cast<double>(a.size()));
}

TEST(TrackingFitterTest, FollowsATalkingHeadCloserToTheTruthThanIndependentFits) {
  const testing::TalkingHeadRun run =
      testing::fit_talking_heads(synthetic_model(), talking_head(0), kDetectorNoise, 3, 120, 30);
  const testing::SequenceErrors& single = run.single_frame;
  const testing::SequenceErrors& tracking = run.tracking;
  testing::print_errors(run, "cm");
  EXPECT_EQ(single.refused, 0);
  EXPECT_EQ(tracking.refused, 0);
  EXPECT_LT(tracking.rotation_degrees, 0.85 * single.rotation_degrees);
  EXPECT_LT(tracking.translation, 0.85 * single.translation);
  EXPECT_LT(tracking.expression_rms, 0.85 * single.expression_rms);
  EXPECT_LT(tracking.identity_rms, single.identity_rms);
}

// The identity is the mean of the first 15 trusted fits' identities, then held, with one more
// sample every 5th frame; a new track estimates its own.
TEST(TrackingFitterTest, HoldsTheIdentityWithinATrackAndEstimatesItAnewOnTheNext) {
  const TrackingSettings settings;
  const int first_held = settings.identity_frames - 1;
  const int frames_per_track = settings.identity_frames + 3 * settings.refine_interval;
  TrackingFitter tracker(synthetic_model(), settings);
  std::vector<Eigen::VectorXf> last;
  for (const std::uint32_t face : {3u, 4u}) {
    tracker.reset();
    std::vector<TrackedFit> track;
    for (int frame = 0; frame < frames_per_track; ++frame) {
      track.push_back(tracker.fit(noisy_frame(talking_head(face), frame)));
      const TrackedFit& tracked = track.back();
      ASSERT_TRUE(tracked.face.accepted) << "face " << face << " frame " << frame;
      EXPECT_EQ(tracked.track_started, frame == 0) << "frame " << frame;
      const bool refined = frame > first_held && (frame + 1) % settings.refine_interval == 0;
      const int refinements = frame > first_held
                                  ? (frame + 1) / settings.refine_interval -
                                        settings.identity_frames / settings.refine_interval
                                  : 0;
      EXPECT_EQ(tracked.identity_samples,
                std::min(frame + 1, settings.identity_frames) + refinements)
          << "frame " << frame;
      EXPECT_EQ(tracked.identity_held, frame >= first_held);
      if (frame > first_held) {
        const double change =
            rms_difference(tracked.face.identity_coeffs, track[frame - 1].face.identity_coeffs);
        if (refined) {
          // A sample among fifteen and more moves the mean a little.
          EXPECT_GT(change, 0.0) << "frame " << frame;
          EXPECT_LT(change, 0.05) << "frame " << frame;
        } else {
          EXPECT_EQ(change, 0.0) << "frame " << frame;
        }
      }
    }
    // Estimated from the first frames, a mean that moves with each.
    EXPECT_GT(rms_difference(track[0].face.identity_coeffs, track[first_held].face.identity_coeffs),
              0.05);
    last.push_back(track.back().face.identity_coeffs);
  }
  // The second track's identity is its own face's, not carried over from the first.
  const Eigen::VectorXf second_truth =
      talking_head_truth(*synthetic_model(), talking_head(4), 0.0).identity_coeffs;
  EXPECT_LT(rms_difference(last[1], second_truth), rms_difference(last[0], second_truth));
  EXPECT_GT(rms_difference(last[0], last[1]), 0.1);
}

// What each frame of a track brings: an ordinary frame, one the fit cannot take (a point that is
// not a number), or one the caller's judge distrusts.
enum class Event { ordinary, unfittable, distrusted };

struct StartCase {
  const char* name;
  std::vector<Event> frames;
  std::vector<bool> from_previous;  // expected per frame, for the frames that are fitted
};

class TrackStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(TrackStartTest, StartsFromThePreviousPoseOnlyAfterATrustedFit) {
  const StartCase& c = GetParam();
  TrackingSettings settings;
  settings.identity_frames = 1;  // held from the first frame on, so every start is a choice
  settings.refine_interval = 0;
  TrackingFitter tracker(synthetic_model(), settings);
  for (std::size_t frame = 0; frame < c.frames.size(); ++frame) {
    FitFrame record = noisy_frame(talking_head(3), static_cast<int>(frame));
    if (c.frames[frame] == Event::unfittable) {
      record.points[2 * 40] = std::numeric_limits<float>::quiet_NaN();
    }
    const bool distrust = c.frames[frame] == Event::distrusted;
    const TrackedFit tracked = tracker.fit(
        record, [&](const FitFrame&, const LandmarkReprojection&) { return !distrust; });
    if (c.frames[frame] == Event::unfittable) {
      EXPECT_FALSE(tracked.face.accepted) << c.name << " frame " << frame;
      EXPECT_EQ(FIT_FrameWasFitted(&tracked.fitted), 0) << c.name << " frame " << frame;
      continue;
    }
    ASSERT_TRUE(tracked.face.accepted) << c.name << " frame " << frame;
    EXPECT_EQ(tracked.trusted, !distrust) << c.name << " frame " << frame;
    EXPECT_EQ(tracked.pose_from_previous, c.from_previous[frame]) << c.name << " frame " << frame;
  }
}

using E = Event;
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackStartTest,
    ::testing::Values(
        StartCase{"Ordinary", {E::ordinary, E::ordinary, E::ordinary}, {false, true, true}},
        StartCase{"AfterAFrameItCannotFit",
                  {E::ordinary, E::ordinary, E::unfittable, E::ordinary, E::ordinary},
                  {false, true, false, false, true}},
        StartCase{"AfterADistrustedFit",
                  {E::ordinary, E::distrusted, E::ordinary, E::ordinary},
                  {false, true, false, true}}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST(TrackingFitterTest, DistrustedFitsAreNotAveragedIntoTheIdentity) {
  TrackingSettings settings;
  settings.identity_frames = 3;
  settings.refine_interval = 0;
  TrackingFitter tracker(synthetic_model(), settings);
  const std::vector<bool> trusted = {false, true, false, true, true, true};
  const std::vector<int> samples = {0, 1, 1, 2, 3, 3};
  for (std::size_t frame = 0; frame < trusted.size(); ++frame) {
    const TrackedFit tracked =
        tracker.fit(noisy_frame(talking_head(3), static_cast<int>(frame)),
                    [&](const FitFrame&, const LandmarkReprojection&) { return trusted[frame]; });
    EXPECT_EQ(tracked.identity_samples, samples[frame]) << "frame " << frame;
  }
}

TEST(TrackingFitterTest, SingleFrameFitIsTheLibrarysAnswer) {
  const testing::TemporaryFile file(encode_face_model(*synthetic_model()));
  FitHandle handle = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_OK);
  ExpressionFitter fitter(synthetic_model());
  for (int frame = 0; frame < 3; ++frame) {
    FitFrame record = noisy_frame(talking_head(3), 7 * frame);
    const TrackedFit single = fit_single_frame(fitter, synthetic_model(), record);
    ASSERT_EQ(FIT_SingleRGB(handle, &record), FIT_OK);
    EXPECT_EQ(std::memcmp(&single.fitted, &record, sizeof record), 0) << "frame " << frame;
  }
  FIT_EXP_Destroy(&handle);
}

// From a start some degrees and centimetres off, or from EPnP, the held fit finds the pose of a
// noise-free frame whose identity it holds.
TEST(HeldIdentityFitTest, RecoversThePoseOfANoiseFreeFrame) {
  const GroundTruth truth = talking_head_truth(*synthetic_model(), talking_head(3), 1.3);
  const FitFrame record = synthesise_frame(synthetic_model(), truth);
  HeldIdentityFitter fitter(synthetic_model());
  fitter.hold_identity(truth.identity_coeffs);
  HeadPose off = head_pose_from_pose(truth.pose);
  off.yaw_degrees += 4.0;
  off.pitch_degrees -= 3.0;
  off.translation += Eigen::Vector3d(1.0, -1.0, 2.0);
  for (const std::optional<PoseMatrix>& start :
       {std::optional<PoseMatrix>(pose_from_head_pose(off)), std::optional<PoseMatrix>()}) {
    ASSERT_TRUE(fitter.fit(record.points, frame_camera(record), start,
                           Eigen::VectorXf::Zero(truth.expression_coeffs.size())));
    const FittedFace fitted{fitter.pose(), fitter.identity_coeffs(), fitter.expression_coeffs(),
                            true};
    const TruthErrors errors = truth_errors(fitted, truth);
    std::printf("%s: rotation %.4f deg, translation %.4f cm, expression rms %.4f\n",
                start ? "from a start off" : "from EPnP", errors.rotation_degrees,
                errors.translation_error, errors.expression_rms);
    // The expression's regularisation keeps it about 0.02 short of the truth, which the pose
    // makes up for a little.
    EXPECT_LT(errors.rotation_degrees, 0.2);
    EXPECT_LT(errors.translation_error, 0.3);
    EXPECT_EQ(errors.identity_max_abs, 0.0);
  }
}

}  // namespace
}  // namespace facefit::tools
