#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "facefit.h"
#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"
#include "support/landmark_scene.h"
#include "support/test_models.h"
#include "synthesis/model_file_writer.h"

namespace facefit {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
const CameraIntrinsics kCamera{1000.0f, 1000.0f, 640.0f, 360.0f};

// Outputs are pre-filled with this so a test sees that a call overwrote them.
void fill_outputs_with_garbage(FitFrame& frame) {
  std::fill(std::begin(frame.pose), std::end(frame.pose), 7.0f);
  std::fill(std::begin(frame.identity_coeffs), std::end(frame.identity_coeffs), 7.0f);
  std::fill(std::begin(frame.expression_coeffs), std::end(frame.expression_coeffs), 7.0f);
}

PoseMatrix pose_of(const FitFrame& frame) {
  return Eigen::Map<const PoseMatrix>(frame.pose);
}

bool outputs_are_unfitted(const FitFrame& frame) {
  const bool zero_identity =
      std::all_of(std::begin(frame.identity_coeffs), std::end(frame.identity_coeffs),
                  [](float c) { return c == 0.0f; });
  const bool zero_expression =
      std::all_of(std::begin(frame.expression_coeffs), std::end(frame.expression_coeffs),
                  [](float c) { return c == 0.0f; });
  return pose_of(frame) == PoseMatrix::Identity() && zero_identity && zero_expression;
}

bool same_outputs(const FitFrame& a, const FitFrame& b) {
  return std::memcmp(a.pose, b.pose, sizeof a.pose) == 0 &&
         std::memcmp(a.identity_coeffs, b.identity_coeffs, sizeof a.identity_coeffs) == 0 &&
         std::memcmp(a.expression_coeffs, b.expression_coeffs, sizeof a.expression_coeffs) == 0;
}

// The frame scaled about the principal point, as if seen by a camera with s times the focal
// length: the same scene, a face s times as large in pixels.
FitFrame scaled_frame(const FitFrame& frame, float scale) {
  FitFrame scaled = frame;
  scaled.fx *= scale;
  scaled.fy *= scale;
  for (int point = 0; point < kFramePointCount; ++point) {
    scaled.points[2 * point] = frame.cx + scale * (frame.points[2 * point] - frame.cx);
    scaled.points[2 * point + 1] = frame.cy + scale * (frame.points[2 * point + 1] - frame.cy);
  }
  return scaled;
}

// The frame moved down by `offset` pixels together with its principal point: the same scene.
FitFrame shifted_frame(const FitFrame& frame, float offset) {
  FitFrame shifted = frame;
  shifted.cy += offset;
  for (int point = 0; point < kFramePointCount; ++point) {
    shifted.points[2 * point + 1] += offset;
  }
  return shifted;
}

class FitFrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(FIT_EXP_Create(&handle, model_file.path().c_str()), FIT_OK);
    identity = Eigen::VectorXf::Zero(100);
    identity.head<6>() << 0.8f, -0.5f, 0.3f, 0.6f, -0.2f, 0.4f;
    expression = Eigen::VectorXf::Zero(48);
    expression[3] = 0.6f;
    expression[17] = 0.3f;
    frame = testing::scene_frame(model, truth, kCamera, identity, expression);
  }
  void TearDown() override { FIT_EXP_Destroy(&handle); }

  FitFrame fit(FitFrame input, FitHandle on = nullptr) {
    fill_outputs_with_garbage(input);
    EXPECT_EQ(FIT_SingleRGB(on != nullptr ? on : handle, &input), FIT_OK);
    return input;
  }

  std::int32_t face_size_of(const FitFrame& input) {
    ExpressionFitter scratch(model);
    scratch.take_landmarks(input.points);
    return scratch.face_size();
  }

  // The frame shown at the scale and vertical offset at which its face size becomes `target`:
  // bisection on the scale, then sub-pixel offsets, since the size moves in integer steps.
  FitFrame frame_with_face_size(std::int32_t target) {
    float low = 1e-4f;
    float high = 1e5f;
    for (int step = 0; step < 100; ++step) {
      const float middle = std::sqrt(low * high);
      (face_size_of(scaled_frame(frame, middle)) < target ? low : high) = middle;
    }
    // Small faces reach some sizes only with the forehead margin clipped at the image's upper
    // edge, so offsets that bring the top landmark near y = 0 are tried too.
    for (const float scale : {low, high}) {
      const FitFrame scaled = scaled_frame(frame, scale);
      float top_y = scaled.points[1];
      for (int point = 0; point < 119; ++point) {
        if (point != 113 && point != 114) {
          top_y = std::min(top_y, scaled.points[2 * point + 1]);
        }
      }
      for (int offset_step = 0; offset_step < 64; ++offset_step) {
        for (const float offset : {0.37f * offset_step, 1.0f + 0.37f * offset_step - top_y}) {
          const FitFrame candidate = shifted_frame(scaled, offset);
          if (face_size_of(candidate) == target) {
            return candidate;
          }
        }
      }
    }
    ADD_FAILURE() << "no scale and offset give face size " << target;
    return frame;
  }

  std::shared_ptr<const FaceModel> model =
      std::make_shared<FaceModel>(testing::landmark_cloud_model(21));
  testing::TemporaryFile model_file{tools::encode_face_model(*model)};
  FitHandle handle = nullptr;
  PoseMatrix truth = testing::head_pose(20.0f, -8.0f, 6.0f, {3.0f, -2.0f, 65.0f});
  Eigen::VectorXf identity;
  Eigen::VectorXf expression;
  FitFrame frame;
};

TEST_F(FitFrameTest, ExactFrameGivesBackItsPose) {
  const FitFrame fitted = fit(frame);
  EXPECT_LT(testing::rotation_error_degrees(pose_of(fitted), truth), 0.5);
  EXPECT_LT(testing::translation_error(pose_of(fitted), truth), 1.0);
  EXPECT_FALSE(outputs_are_unfitted(fitted));
}

TEST_F(FitFrameTest, ResultsDependOnlyOnTheFrame) {
  const FitFrame first = fit(frame);
  FitHandle other = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&other, model_file.path().c_str()), FIT_OK);
  const FitFrame on_other = fit(frame, other);
  // A different frame in between, on either handle, changes nothing.
  fit(testing::scene_frame(model, testing::head_pose(-30.0f, 10.0f, 0.0f, {-4.0f, 1.0f, 80.0f}),
                           kCamera, Eigen::VectorXf::Zero(100), Eigen::VectorXf::Zero(48)));
  const FitFrame second = fit(frame);
  const FitFrame second_on_other = fit(frame, other);
  EXPECT_TRUE(same_outputs(first, second));
  EXPECT_TRUE(same_outputs(first, on_other));
  EXPECT_TRUE(same_outputs(first, second_on_other));
  FIT_EXP_Destroy(&other);
}

TEST_F(FitFrameTest, UnusedPointsAndReservedFloatsChangeNothing) {
  FitFrame noisy = frame;
  for (int unused : {113, 114, 119, 120, 121}) {
    noisy.points[2 * unused] = kNaN;
    noisy.points[2 * unused + 1] = kInf;
  }
  noisy.reserved0 = kNaN;
  noisy.reserved1 = -1e30f;
  EXPECT_TRUE(same_outputs(fit(frame), fit(noisy)));
}

struct RejectedCase {
  const char* name;
  std::function<void(FitFrame&)> spoil;
};

void PrintTo(const RejectedCase& rejected, std::ostream* out) {
  *out << rejected.name;
}

class RejectedFrameTest : public FitFrameTest,
                          public ::testing::WithParamInterface<RejectedCase> {};

TEST_P(RejectedFrameTest, IsAnsweredWithIdentityPoseAndZeroCoefficients) {
  FitFrame spoiled = frame;
  GetParam().spoil(spoiled);
  EXPECT_TRUE(outputs_are_unfitted(fit(spoiled))) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RejectedFrameTest,
    ::testing::Values(
        RejectedCase{
            "all_points_equal",
            [](FitFrame& f) { std::fill(std::begin(f.points), std::end(f.points), 300.0f); }},
        RejectedCase{"nan_fx", [](FitFrame& f) { f.fx = kNaN; }},
        RejectedCase{"infinite_cy", [](FitFrame& f) { f.cy = kInf; }},
        RejectedCase{"nan_inner_point", [](FitFrame& f) { f.points[2 * 50] = kNaN; }},
        RejectedCase{"nan_contour_y", [](FitFrame& f) { f.points[2 * 3 + 1] = kNaN; }},
        RejectedCase{"infinite_last_point", [](FitFrame& f) { f.points[2 * 118 + 1] = -kInf; }},
        RejectedCase{"negative_face_size",
                     [](FitFrame& f) {
                       // Landmark 0 far below every other point: the box wraps to a negative size.
                       for (int point = 0; point < kFramePointCount; ++point) {
                         f.points[2 * point + 1] = -1e20f;
                       }
                       f.points[1] = 1e20f;
                     }},
        RejectedCase{"zero_fx", [](FitFrame& f) { f.fx = 0.0f; }},
        RejectedCase{"negative_fy", [](FitFrame& f) { f.fy = -f.fy; }},
        RejectedCase{"both_focal_lengths_negative",
                     [](FitFrame& f) {
                       f.fx = -f.fx;
                       f.fy = -f.fy;
                     }},
        RejectedCase{"landmarks_shuffled",
                     [](FitFrame& f) {
                       // Each used point takes the place of the one 40 used points later.
                       FitFrame original = f;
                       for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
                         const int to = frame_point_of_landmark(landmark);
                         const int from = frame_point_of_landmark((landmark + 40) % kLandmarkCount);
                         f.points[2 * to] = original.points[2 * from];
                         f.points[2 * to + 1] = original.points[2 * from + 1];
                       }
                     }},
        RejectedCase{"pinhole_points_read_as_scaled_orthographic",
                     [](FitFrame& f) {
                       // cx = cy = 0 with fx = fy selects the scaled-orthographic camera, which
                       // cannot explain a pinhole image of a face 65 units away.
                       f.cx = 0.0f;
                       f.cy = 0.0f;
                     }},
        RejectedCase{"landmark_behind_the_camera_plane",
                     [](FitFrame& f) {
                       for (float& coordinate : f.points) {
                         coordinate *= 1e30f;
                       }
                     }}),
    [](const auto& info) { return info.param.name; });

// Sizes 10 and 1000000 are the bounds of the accepted range. Scaling the frame about the
// principal point together with the focal length (or moving it with the principal point) shows
// the same scene at another pixel size, so an accepted frame gives about the same pose at any
// scale.
TEST_F(FitFrameTest, FaceSizeBoundsAreInclusive) {
  const FitFrame reference = fit(frame);
  for (const std::int32_t size : {10, 1000000}) {
    const FitFrame fitted = fit(frame_with_face_size(size));
    EXPECT_FALSE(outputs_are_unfitted(fitted)) << "face size " << size;
    EXPECT_LT(testing::rotation_error_degrees(pose_of(fitted), pose_of(reference)), 0.5) << size;
  }
  for (const std::int32_t size : {9, 1000001}) {
    EXPECT_TRUE(outputs_are_unfitted(fit(frame_with_face_size(size)))) << "face size " << size;
  }
}

TEST_F(FitFrameTest, NullArgumentsAreRefusedAndTouchNothing) {
  FitFrame untouched = frame;
  fill_outputs_with_garbage(untouched);
  const FitFrame before = untouched;
  EXPECT_EQ(FIT_SingleRGB(nullptr, &untouched), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FIT_SingleRGB(handle, nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0);
}

TEST(RegularizationSchedule, TenIterationsRelaxFrom120) {
  const float expected[] = {120.0f,   84.0f,     58.8f,     41.16f,    28.812f,
                            20.1684f, 14.11788f, 9.882516f, 6.917761f, 4.8424325f};
  float weight = kInitialRegularization;
  for (int iteration = 0; iteration < 10; ++iteration) {
    EXPECT_EQ(weight, expected[iteration]) << "iteration " << iteration + 1;
    weight = next_regularization_weight(weight);
  }
  EXPECT_EQ(next_regularization_weight(1.2f), 1.0f) << "the floor";
}

}  // namespace
}  // namespace facefit
