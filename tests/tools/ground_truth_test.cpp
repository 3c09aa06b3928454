/*
 * Checks the conversion between head angles and pose matrices, and the random faces drawn from a
 * seed. The conversion is compared with a matrix written out by hand, then by the direction in
 * which projected points move, then by a round trip. The random draws are tested for
 * repeatability, for their ranges and for how options change or reject them. To show that a drawn
 * face fits its image, the truth is passed on to synthesise_frame and the resulting landmark
 * pixels are compared with the image borders.
 */
#include "synthesis/ground_truth.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <gtest/gtest.h>

#include "report/head_pose.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit::tools {
namespace {

// Built once and then shared, so draws compared with each other within a test start from the same
// model.
std::shared_ptr<const FaceModel> test_model() {
  static const auto model =
      std::make_shared<const FaceModel>(make_synthetic_face_model({800, 2, false}));
  return model;
}

TEST(HeadPose, FrontalPoseLooksAlongTheCameraAxis) {
  HeadPose head_pose;
  head_pose.translation = {1.0, 2.0, 50.0};
  const PoseMatrix pose = pose_from_head_pose(head_pose);
  PoseMatrix expected = PoseMatrix::Identity();
  // At zero angles the model's y and z axes are reversed in camera space. A crown at y = 11 gets
  // camera y = -11 before translation, which is up in an image whose y grows downward, and a nose
  // at z = 11 ends up nearer the camera than the head's origin.
  expected.diagonal() << 1.0f, -1.0f, -1.0f, 1.0f;
  expected.col(3).head<3>() << 1.0f, 2.0f, 50.0f;
  // Exact comparison works because the sines and cosines of zero are exact and the translations
  // are small whole numbers that float represents exactly.
  EXPECT_EQ(pose, expected);
}

TEST(HeadPose, AnglesTurnTheHeadTheDocumentedWay) {
  // Image x and y of model points under a camera 50 units in front of the head.
  const auto image_of = [](const HeadPose& rotation_only, const Eigen::Vector3f& model_point) {
    // The caller's translation is replaced so that depth stays positive: at zero angles the nose
    // lies at 50 - 11 = 39. The focal length is left out because the checks look at signs alone.
    HeadPose head_pose = rotation_only;
    head_pose.translation = {0.0, 0.0, 50.0};
    const PoseMatrix pose = pose_from_head_pose(head_pose);
    const Eigen::Vector3f camera = pose.topLeftCorner<3, 3>() * model_point + pose.col(3).head<3>();
    return Eigen::Vector2f(camera.x() / camera.z(), camera.y() / camera.z());
  };
  // The nose lies on the axis of roll and would not move under it, so roll is judged by the crown.
  // A 20 degree yaw shifts the nose sideways by 11 sin 20, about 3.8 units.
  const Eigen::Vector3f nose(0.0f, 0.0f, 11.0f);
  const Eigen::Vector3f crown(0.0f, 11.0f, 0.0f);
  HeadPose yaw;
  yaw.yaw_degrees = 20.0;
  HeadPose pitch;
  pitch.pitch_degrees = 20.0;
  HeadPose roll;
  roll.roll_degrees = 20.0;
  EXPECT_GT(image_of(yaw, nose).x(), 0.0f);    // the nose turns to the viewer's right
  EXPECT_GT(image_of(pitch, nose).y(), 0.0f);  // the nose goes down in the image
  EXPECT_LT(image_of(roll, crown).x(), 0.0f);  // the crown tilts toward the subject's right
}

TEST(HeadPose, ConvertsBothWays) {
  // The last yaw stops 0.001 degrees short of 90. That gap is five times the angle tolerance
  // below, so a conversion that snapped to 90 would fail.
  const HeadPose cases[] = {
      {0.0, 0.0, 0.0, {0.0, 0.0, 60.0}},
      {35.0, -20.0, 20.0, {-5.0, 3.0, 40.0}},
      {-34.5, 19.0, -7.25, {12.0, -8.0, 99.0}},
      {90.0 - 1e-3, 0.0, 45.0, {0.0, 0.0, 1.0}},
  };
  for (const HeadPose& head_pose : cases) {
    SCOPED_TRACE(::testing::Message() << head_pose.yaw_degrees << " " << head_pose.pitch_degrees
                                      << " " << head_pose.roll_degrees);
    const HeadPose back = head_pose_from_pose(pose_from_head_pose(head_pose));
    // Float rounding of the matrix limits the angles to about 1e-5 degrees.
    EXPECT_NEAR(back.yaw_degrees, head_pose.yaw_degrees, 2e-4);
    EXPECT_NEAR(back.pitch_degrees, head_pose.pitch_degrees, 2e-4);
    EXPECT_NEAR(back.roll_degrees, head_pose.roll_degrees, 2e-4);
    // The translation is stored as float: within a few ulps of 100.
    EXPECT_LT((back.translation - head_pose.translation).norm(), 1e-4);
  }
}

// Equality is exact, without tolerance. The camera is compared by its bytes, so 0.0 and -0.0 would
// count as different there, while the pose and coefficients use ordinary comparison.
bool same_truth(const GroundTruth& a, const GroundTruth& b) {
  return a.pose == b.pose && a.identity_coeffs == b.identity_coeffs &&
         a.expression_coeffs == b.expression_coeffs &&
         std::memcmp(&a.camera, &b.camera, sizeof a.camera) == 0 &&
         a.image_width == b.image_width && a.image_height == b.image_height;
}

// One differing field is enough for the second expectation, so it does not show that each part of
// the truth depends on the seed.
TEST(RandomGroundTruth, IsDeterministicFromItsSeed) {
  EXPECT_TRUE(
      same_truth(random_ground_truth(*test_model(), 9), random_ground_truth(*test_model(), 9)));
  EXPECT_FALSE(
      same_truth(random_ground_truth(*test_model(), 9), random_ground_truth(*test_model(), 10)));
}

// Given expressions replace the drawn ones and nothing else: the seed's identity, camera and head
// rotation are those it has without them (the translation places the face's landmarks, which the
// expressions move). Coefficients that are not one per column are refused.
TEST(RandomGroundTruth, GivenExpressionsReplaceOnlyTheDrawnOnes) {
  for (std::uint32_t seed = 1; seed <= 5; ++seed) {
    SCOPED_TRACE(::testing::Message() << "seed " << seed);
    const GroundTruth drawn = random_ground_truth(*test_model(), seed);
    GroundTruthOptions options;
    options.expression_coeffs = Eigen::VectorXf::Zero(test_model()->expression_basis.cols());
    (*options.expression_coeffs)[1] = 0.7f;
    const GroundTruth given = random_ground_truth(*test_model(), seed, options);
    EXPECT_EQ(given.expression_coeffs, *options.expression_coeffs);
    // Equality with the drawn identity requires that supplying expressions leaves the random
    // numbers used for the other values unchanged.
    EXPECT_EQ(given.identity_coeffs, drawn.identity_coeffs);
    EXPECT_EQ(std::memcmp(&given.camera, &drawn.camera, sizeof given.camera), 0);
    EXPECT_TRUE(given.pose.topLeftCorner(3, 3) == drawn.pose.topLeftCorner(3, 3));
  }
  GroundTruthOptions wrong;
  // One coefficient more than the basis has columns.
  wrong.expression_coeffs = Eigen::VectorXf::Zero(test_model()->expression_basis.cols() + 1);
  EXPECT_THROW(random_ground_truth(*test_model(), 1, wrong), std::invalid_argument);
}

TEST(RandomGroundTruth, StaysWithinItsRangesAndInsideTheImage) {
  constexpr int kSeeds = 40;
  // Counted over both cameras: 2 x 40 seeds x 48 coefficients make 3840 values. With 15% active
  // about 3264 would be zero, and the check at the end asks for more than 2880, which leaves room
  // for chance.
  int zero_expressions = 0;
  for (const bool orthographic : {false, true}) {
    GroundTruthOptions options;
    options.scaled_orthographic = orthographic;
    for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
      SCOPED_TRACE(::testing::Message()
                   << (orthographic ? "orthographic" : "pinhole") << " seed " << seed);
      const GroundTruth truth = random_ground_truth(*test_model(), seed, options);
      const HeadPose head_pose = head_pose_from_pose(truth.pose);
      // The angles are recovered from a float matrix, so a draw at the very limit may come back
      // slightly beyond it; the added 1e-3 allows for that.
      EXPECT_LE(std::abs(head_pose.yaw_degrees), 35.0 + 1e-3);
      EXPECT_LE(std::abs(head_pose.pitch_degrees), 20.0 + 1e-3);
      EXPECT_LE(std::abs(head_pose.roll_degrees), 20.0 + 1e-3);
      EXPECT_EQ(truth.camera.fx, truth.camera.fy);
      if (orthographic) {
        EXPECT_TRUE(is_scaled_orthographic(truth.camera));
        EXPECT_GE(truth.camera.fx, 4.0f);
        EXPECT_LE(truth.camera.fx, 10.0f);
      } else {
        EXPECT_GE(truth.camera.fx, 500.0f);
        EXPECT_LE(truth.camera.fx, 1500.0f);
        EXPECT_EQ(truth.camera.cx, 640.0f);
        EXPECT_EQ(truth.camera.cy, 360.0f);
        // The face is 40 to 100 cm away (the head's centre a few cm further).
        EXPECT_GT(head_pose.translation.z(), 40.0);
        EXPECT_LT(head_pose.translation.z(), 115.0);
      }
      EXPECT_LE(truth.identity_coeffs.cwiseAbs().maxCoeff(), 3.0f);
      EXPECT_GE(truth.expression_coeffs.minCoeff(), 0.0f);
      EXPECT_LE(truth.expression_coeffs.maxCoeff(), 1.0f);
      zero_expressions += static_cast<int>((truth.expression_coeffs.array() == 0.0f).count());

      const FitFrame frame = synthesise_frame(test_model(), truth);
      // Orthographic points are relative to the principal point at the image centre.
      const double offset_x = orthographic ? 640.0 : 0.0;
      const double offset_y = orthographic ? 360.0 : 0.0;
      for (int landmark = 0; landmark < 117; ++landmark) {
        const int point = frame_point_of_landmark(landmark);
        EXPECT_GE(frame.points[2 * point] + offset_x, 0.0) << landmark;
        EXPECT_LE(frame.points[2 * point] + offset_x, 1280.0) << landmark;
        EXPECT_GE(frame.points[2 * point + 1] + offset_y, 0.0) << landmark;
        EXPECT_LE(frame.points[2 * point + 1] + offset_y, 720.0) << landmark;
      }
    }
  }
  // Sparse expressions: 15% active on average.
  EXPECT_GT(zero_expressions, 0.75 * 2 * kSeeds * 48);
}

TEST(RandomGroundTruth, OrthographicFacesSitOneModelUnitFromTheCamera) {
  GroundTruthOptions options;
  options.scaled_orthographic = true;
  const GroundTruth truth = random_ground_truth(*test_model(), 3, options);
  const Eigen::VectorXf mesh = true_mesh(*test_model(), truth);
  Eigen::Vector3d centroid = Eigen::Vector3d::Zero();
  // The centre is taken over the 80 fixed landmarks, whose bindings do not change with the pose;
  // the outline landmarks are left out. Their weighted corners are summed in double from the flat
  // mesh, where vertex i starts at entry 3i.
  for (const SurfacePoint& point : test_model()->fixed_bindings) {
    const auto vertex = [&](std::int32_t i) { return mesh.segment<3>(3 * i).cast<double>(); };
    centroid += point.u * vertex(point.i0) + point.v * vertex(point.i1) +
                ((1.0 - point.u) - point.v) * vertex(point.i2);
  }
  centroid /= 80.0;
  const Eigen::Matrix4d pose = truth.pose.cast<double>();
  // Transforming the centroid once gives the same depth as averaging the transformed points,
  // because the pose is affine.
  const double depth = (pose.topLeftCorner<3, 3>() * centroid + pose.topRightCorner<3, 1>()).z();
  EXPECT_NEAR(depth, 1.0, 1e-4);
}

TEST(RandomGroundTruth, RefusesAnImageTooSmallForTheFace) {
  GroundTruthOptions options;
  options.image_width = 40;
  options.image_height = 30;
  // std::invalid_argument does not derive from std::runtime_error, so a rejection of the options
  // as a bad argument would not satisfy this expectation.
  EXPECT_THROW(random_ground_truth(*test_model(), 1, options), std::runtime_error);
}

}  // namespace
}  // namespace facefit::tools
