/*
 * Checks synthesised frames against a projection worked out separately in double. A GroundTruth
 * supplies coefficients, pose and camera; mesh_in_double turns the coefficients into vertices,
 * point_on picks a surface point, camera_point moves it into camera space and expected_image_point
 * projects it, and the result is compared with the pixel stored in the frame. The TEST_P cases
 * repeat this for pinhole and scaled orthographic cameras and also cover noise and filler values.
 * The plain TEST cases pose a neutral face by hand to check how the outline choice reacts to yaw
 * and that orthographic points do not depend on depth.
 */
#include "synthesis/frame_synthesiser.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "report/head_pose.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit::tools {
namespace {

// Float landmark positions and float frame storage of pixel values up to ~1300.
constexpr double kProjectionTolerancePx = 2e-3;

// The model is built on the first call and the same const object is returned afterwards, so a
// truth, its frame and its bindings made in separate calls refer to identical geometry.
std::shared_ptr<const FaceModel> test_model() {
  static const auto model =
      std::make_shared<const FaceModel>(make_synthetic_face_model({1200, 4, false}));
  return model;
}

// The true mesh recomputed here in double, column by column, independently of the synthesiser.
std::vector<Eigen::Vector3d> mesh_in_double(const FaceModel& model, const GroundTruth& truth) {
  std::vector<Eigen::Vector3d> mesh(static_cast<std::size_t>(model.vertex_count()));
  for (std::size_t vertex = 0; vertex < mesh.size(); ++vertex) {
    // Shape rows are interleaved by axis: vertex 2 has its x, y and z in rows 6, 7 and 8.
    const auto row = static_cast<Eigen::Index>(3 * vertex);
    for (int axis = 0; axis < 3; ++axis) {
      double value = model.mean_shape[row + axis];
      for (Eigen::Index j = 0; j < truth.identity_coeffs.size(); ++j) {
        // One factor is widened before the multiplication, so product and sum are formed in
        // double. A float product would add rounding to the reference the synthesiser is measured
        // against.
        value +=
            static_cast<double>(model.identity_basis(row + axis, j)) * truth.identity_coeffs[j];
      }
      for (Eigen::Index j = 0; j < truth.expression_coeffs.size(); ++j) {
        value +=
            static_cast<double>(model.expression_basis(row + axis, j)) * truth.expression_coeffs[j];
      }
      mesh[vertex][axis] = value;
    }
  }
  return mesh;
}

Eigen::Vector3d point_on(const std::vector<Eigen::Vector3d>& mesh, const SurfacePoint& point) {
  const double u = point.u;
  const double v = point.v;
  return u * mesh[point.i0] + v * mesh[point.i1] + ((1.0 - u) - v) * mesh[point.i2];
}

// Applies the upper 3x3 block and then the translation column; the bottom row of the pose plays no
// part.
Eigen::Vector3d camera_point(const GroundTruth& truth, const Eigen::Vector3d& model_point) {
  const Eigen::Matrix4d pose = truth.pose.cast<double>();
  return pose.topLeftCorner<3, 3>() * model_point + pose.topRightCorner<3, 1>();
}

// Pixel position by the frame record's camera convention, written out here on its own.
Eigen::Vector2d expected_image_point(const GroundTruth& truth, const Eigen::Vector3d& camera) {
  const CameraIntrinsics& k = truth.camera;
  // A zero principal point with equal focal lengths marks the scaled orthographic camera, where
  // depth is ignored: fx = 6 and x = 2 give 12 at any z. Other cameras divide by depth: fx = 1000,
  // cx = 640, x = 3 and z = 60 give 690. A pinhole camera with its principal point at exactly (0,
  // 0) and equal focal lengths would therefore be read as orthographic.
  if (k.cx == 0.0f && k.cy == 0.0f && k.fx == k.fy) {
    return {k.fx * camera.x(), k.fy * camera.y()};
  }
  return {k.cx + k.fx * camera.x() / camera.z(), k.cy + k.fy * camera.y() / camera.z()};
}

// Points are stored as x, y pairs, so point 3 occupies entries 6 and 7.
Eigen::Vector2d frame_point(const FitFrame& frame, int point) {
  return {frame.points[2 * point], frame.points[2 * point + 1]};
}

// Landmark k of 0..116 lives at frame point k, except 113..116 at 115..118.
int frame_point_for(int landmark) {
  // The step of two leaves frame points 113 and 114 without a landmark: 112 stays 112, 113 becomes
  // 115 and 116 becomes 118.
  return landmark < 113 ? landmark : landmark + 2;
}

struct TruthCase {
  const char* name;
  std::uint32_t seed;
  bool scaled_orthographic;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const TruthCase& truth_case, std::ostream* out) {
  *out << truth_case.name;
}

// Holds no state; it gives each TEST_P its TruthCase through GetParam().
class SynthesisedFrame : public ::testing::TestWithParam<TruthCase> {};

// The bindings come from the library, so agreement of the pixels alone would not show that the
// right outline point was chosen. The loop therefore checks the choice of each outline landmark
// first and its projection second.
TEST_P(SynthesisedFrame, ReprojectsTheTrueLandmarksExactlyWithoutNoise) {
  GroundTruthOptions options;
  options.scaled_orthographic = GetParam().scaled_orthographic;
  const GroundTruth truth = random_ground_truth(*test_model(), GetParam().seed, options);
  ASSERT_GT(truth.expression_coeffs.cwiseAbs().maxCoeff(), 0.0f);  // a face with an expression
  const FitFrame frame = synthesise_frame(test_model(), truth);
  const std::vector<Eigen::Vector3d> mesh = mesh_in_double(*test_model(), truth);
  const std::array<SurfacePoint, kLandmarkCount> bindings =
      true_landmark_bindings(test_model(), truth);

  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    SCOPED_TRACE(::testing::Message() << "landmark " << landmark);
    // Landmarks 0..36 are outline points with a candidate list each; from 37 on the binding does
    // not depend on the pose, and landmark 37 takes fixed_bindings[0].
    if (landmark >= 37) {
      EXPECT_EQ(bindings[landmark], test_model()->fixed_bindings[landmark - 37]);
    } else {
      // The outline landmark is the candidate of its list farthest out along the image direction
      // of the model's x axis: toward -x for lists 0..17, toward +x for 18..36.
      const ContourCandidates& list = test_model()->contour_candidates[landmark];
      // Membership is checked on its own because a surface point outside the list could still
      // reach the best score.
      ASSERT_NE(std::find(list.begin(), list.end(), bindings[landmark]), list.end());
      const Eigen::Vector2d direction(truth.pose(0, 0), truth.pose(1, 0));
      // The sign makes the smallest score the farthest out on both sides. With the direction along
      // image x, candidates at 700 and 720 of list 20 score -700 and -720, so the minimum picks
      // 720.
      const double side = landmark < 18 ? 1.0 : -1.0;
      const auto score = [&](const SurfacePoint& point) {
        return side * direction.dot(
                          expected_image_point(truth, camera_point(truth, point_on(mesh, point))));
      };
      double best = score(list.front());
      for (const SurfacePoint& candidate : list) {
        best = std::min(best, score(candidate));
      }
      // Scores are compared rather than bindings, so two candidates that project almost equally
      // far out may be chosen either way.
      EXPECT_NEAR(score(bindings[landmark]), best, kProjectionTolerancePx);
    }
    const Eigen::Vector2d expected =
        expected_image_point(truth, camera_point(truth, point_on(mesh, bindings[landmark])));
    const Eigen::Vector2d actual = frame_point(frame, frame_point_for(landmark));
    EXPECT_NEAR(actual.x(), expected.x(), kProjectionTolerancePx);
    EXPECT_NEAR(actual.y(), expected.y(), kProjectionTolerancePx);
  }
}

TEST_P(SynthesisedFrame, CarriesTheIntrinsicsAndFillsEverythingElseRecognisably) {
  GroundTruthOptions options;
  options.scaled_orthographic = GetParam().scaled_orthographic;
  const GroundTruth truth = random_ground_truth(*test_model(), GetParam().seed, options);
  // Noise is switched on here, yet the intrinsics must match bit for bit in value and the fillers
  // must stay exact: noise belongs to the landmark points alone.
  const FitFrame frame = synthesise_frame(test_model(), truth, {0.7, 11});
  EXPECT_EQ(frame.fx, truth.camera.fx);
  EXPECT_EQ(frame.fy, truth.camera.fy);
  EXPECT_EQ(frame.cx, truth.camera.cx);
  EXPECT_EQ(frame.cy, truth.camera.cy);
  EXPECT_NE(frame.reserved0, 0.0f);
  EXPECT_NE(frame.reserved1, 0.0f);
  for (const int point : kUnusedFramePoints) {
    const Eigen::Vector2d value = frame_point(frame, point);
    EXPECT_TRUE(std::isfinite(value.x()) && std::isfinite(value.y())) << point;
    EXPECT_GT(value.norm(), 1e6) << point;  // far outside any image
  }
  // One index runs on through the three arrays, so identity_coeffs starts at the index after the
  // last pose value. The macro evaluates its arguments once, which keeps the increment inside it
  // correct.
  int output = 0;
  for (const float value : frame.pose) {
    EXPECT_EQ(value, output_filler(output++));
  }
  for (const float value : frame.identity_coeffs) {
    EXPECT_EQ(value, output_filler(output++));
  }
  for (const float value : frame.expression_coeffs) {
    EXPECT_EQ(value, output_filler(output++));
  }
}

TEST_P(SynthesisedFrame, NoiseHasItsStandardDeviationAndFollowsItsSeed) {
  GroundTruthOptions options;
  options.scaled_orthographic = GetParam().scaled_orthographic;
  const GroundTruth truth = random_ground_truth(*test_model(), GetParam().seed, options);
  const FitFrame clean = synthesise_frame(test_model(), truth);
  const FitFrame noisy = synthesise_frame(test_model(), truth, {0.5, 21});
  const FitFrame again = synthesise_frame(test_model(), truth, {0.5, 21});
  const FitFrame other = synthesise_frame(test_model(), truth, {0.5, 22});
  // Comparing bytes holds the whole record to the seed, reserved and output fields included, not
  // just the points.
  EXPECT_EQ(std::memcmp(&noisy, &again, sizeof noisy), 0);
  EXPECT_NE(std::memcmp(&noisy, &other, sizeof noisy), 0);
  // The noise is the difference from the clean frame. No mean is subtracted, so a constant offset
  // in the noise would also raise the result.
  double sum_squares = 0.0;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const int point = frame_point_for(landmark);
    sum_squares += (frame_point(noisy, point) - frame_point(clean, point)).squaredNorm();
  }
  // 234 draws: the sample deviation lies within 0.5 +- 0.1 with overwhelming probability.
  EXPECT_NEAR(std::sqrt(sum_squares / (2 * kLandmarkCount)), 0.5, 0.1);
  for (const int point : kUnusedFramePoints) {
    EXPECT_EQ(frame_point(noisy, point), frame_point(clean, point)) << point;
  }
}

// The last argument turns the case name into the test name's suffix, so names must be unique and
// use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cameras, SynthesisedFrame,
                         ::testing::Values(TruthCase{"pinhole", 5, false},
                                           TruthCase{"pinhole_other_seed", 17, false},
                                           TruthCase{"scaled_orthographic", 5, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Index, within its list, of the candidate chosen for each outline landmark under a yaw.
std::vector<int> chosen_candidates(double yaw_degrees) {
  HeadPose head_pose;
  head_pose.yaw_degrees = yaw_degrees;
  head_pose.translation = {0.0, 0.0, 60.0};
  const GroundTruth truth =
      neutral_ground_truth(*test_model(), head_pose, {1000.0f, 1000.0f, 640.0f, 360.0f}, 1280, 720);
  const std::array<SurfacePoint, kLandmarkCount> bindings =
      true_landmark_bindings(test_model(), truth);
  std::vector<int> chosen;
  for (int list = 0; list < 37; ++list) {
    const ContourCandidates& candidates = test_model()->contour_candidates[list];
    // A binding missing from its list would yield the list's size, one past the last valid index.
    chosen.push_back(static_cast<int>(
        std::find(candidates.begin(), candidates.end(), bindings[list]) - candidates.begin()));
  }
  return chosen;
}

TEST(SynthesisedFrame, OutlineMovesAlongTheCandidatesAsTheHeadTurns) {
  // Yaw > 0 turns the face toward +x: the -x side (lists 0..17) comes into view, so its outline
  // moves out toward the first candidates, while on the +x side it moves in toward the nose.
  const std::vector<int> frontal = chosen_candidates(0.0);
  const std::vector<int> turned = chosen_candidates(30.0);
  const std::vector<int> turned_back = chosen_candidates(-30.0);
  // The bounds leave out lists 0, 1, 35 and 36, and the test below four more, so 29 of the 37
  // lists are compared.
  for (int list = 2; list < 35; ++list) {
    if (list == 16 || list == 17 || list == 18 || list == 19) {
      continue;  // the chin and the temples, where the outline runs across the turn
    }
    SCOPED_TRACE(::testing::Message() << "list " << list);
    const bool negative_side = list < 18;
    // For list 5 the +30 degree yaw is the turn toward the first candidates; for list 25 it is the
    // -30 degree one. Both comparisons are strict, so the frontal choice may be neither the first
    // nor the last candidate of its list.
    const int toward = negative_side ? turned[list] : turned_back[list];
    const int away = negative_side ? turned_back[list] : turned[list];
    EXPECT_LT(toward, frontal[list]);
    EXPECT_GT(away, frontal[list]);
  }
}

TEST(SynthesisedFrame, ScaledOrthographicPointsIgnoreDepth) {
  HeadPose head_pose;
  head_pose.yaw_degrees = 20.0;
  head_pose.pitch_degrees = -10.0;
  head_pose.translation = {3.0, -2.0, 1.0};
  const CameraIntrinsics camera{6.0f, 6.0f, 0.0f, 0.0f};
  const GroundTruth near = neutral_ground_truth(*test_model(), head_pose, camera, 1280, 720);
  // The near truth has already been built with depth 1, so this change reaches the far truth alone
  // and the two differ in nothing but depth.
  head_pose.translation.z() = 250.0;
  const GroundTruth far = neutral_ground_truth(*test_model(), head_pose, camera, 1280, 720);
  const FitFrame near_frame = synthesise_frame(test_model(), near);
  const FitFrame far_frame = synthesise_frame(test_model(), far);
  EXPECT_EQ(true_landmark_bindings(test_model(), near), true_landmark_bindings(test_model(), far));
  const std::vector<Eigen::Vector3d> mesh = mesh_in_double(*test_model(), near);
  const std::array<SurfacePoint, kLandmarkCount> bindings =
      true_landmark_bindings(test_model(), near);
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    SCOPED_TRACE(landmark);
    const int point = frame_point_for(landmark);
    // Exact equality is intended: depth must not enter the calculation even as rounding.
    EXPECT_EQ(frame_point(near_frame, point), frame_point(far_frame, point));
    const Eigen::Vector3d camera_space = camera_point(near, point_on(mesh, bindings[landmark]));
    // At 6 pixels per model unit the coordinates are much smaller than in the pinhole frames, so
    // the limit can be 20 times tighter than kProjectionTolerancePx.
    EXPECT_NEAR(frame_point(near_frame, point).x(), 6.0 * camera_space.x(), 1e-4);
    EXPECT_NEAR(frame_point(near_frame, point).y(), 6.0 * camera_space.y(), 1e-4);
  }
}

}  // namespace
}  // namespace facefit::tools
