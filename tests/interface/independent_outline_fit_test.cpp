// Whole fits of frames whose outline landmarks are chosen here, in double, by the rule written
// out on its own, rather than by the library's contour selection that the frame synthesiser
// borrows. With the synthesiser a fault in that selection moves truth and fit together; here it
// leaves the fit's outline bound elsewhere than the frame's, and the pose shows it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "model/expression_fitter.h"
#include "model/landmark_layout.h"
#include "report/head_pose.h"
#include "support/landmark_scene.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {
namespace {

Eigen::Vector3d point_on(const Eigen::VectorXd& mesh, const SurfacePoint& point) {
  return point.u * mesh.segment<3>(3 * point.i0) + point.v * mesh.segment<3>(3 * point.i1) +
         (1.0 - point.u - point.v) * mesh.segment<3>(3 * point.i2);
}

Eigen::Vector2d pinhole(const CameraIntrinsics& camera, const Eigen::Vector3d& camera_point) {
  return {camera.cx + camera.fx * camera_point.x() / camera_point.z(),
          camera.cy + camera.fy * camera_point.y() / camera_point.z()};
}

// The frame record of a neutral face under the truth's pose and pinhole camera: every landmark at
// its exact projection, outline landmark i on the candidate of list i whose image lies farthest
// along -d (i = 0..17) or +d (i = 18..36), d the image direction of the model's x axis.
FitFrame frame_with_own_outline(const FaceModel& model, const tools::GroundTruth& truth) {
  const Eigen::VectorXd mesh = model.mean_shape.cast<double>();
  const Eigen::Matrix4d pose = truth.pose.cast<double>();
  const auto image_of = [&](const SurfacePoint& point) {
    return pinhole(truth.camera, pose.topLeftCorner<3, 3>() * point_on(mesh, point) +
                                     pose.topRightCorner<3, 1>());
  };
  const Eigen::Vector2d direction(pose(0, 0), pose(1, 0));
  FitFrame frame{};
  frame.fx = truth.camera.fx;
  frame.fy = truth.camera.fy;
  frame.cx = truth.camera.cx;
  frame.cy = truth.camera.cy;
  std::fill(std::begin(frame.points), std::end(frame.points), 1.0e7f);
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    Eigen::Vector2d image = Eigen::Vector2d::Zero();
    if (kContourLandmarks.contains(landmark)) {
      const double side = kRightContourLandmarks.contains(landmark) ? 1.0 : -1.0;
      double best = INFINITY;
      for (const SurfacePoint& candidate : model.contour_candidates[landmark]) {
        const Eigen::Vector2d candidate_image = image_of(candidate);
        const double score = side * direction.dot(candidate_image);
        if (score < best) {
          best = score;
          image = candidate_image;
        }
      }
    } else {
      image = image_of(model.fixed_bindings[landmark - kFirstInnerLandmark]);
    }
    const int point = frame_point_of_landmark(landmark);
    frame.points[2 * point] = static_cast<float>(image.x());
    frame.points[2 * point + 1] = static_cast<float>(image.y());
  }
  return frame;
}

TEST(IndependentOutlineFit, NeutralFacesComeBackUnderEveryTurn) {
  const auto model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({2000, 3, false}));
  ExpressionFitter fitter(model);
  double largest_yaw = 0.0;
  for (std::uint32_t seed = 1; seed <= 16; ++seed) {
    tools::GroundTruth truth = tools::random_ground_truth(*model, seed);
    truth.identity_coeffs.setZero();
    truth.expression_coeffs.setZero();
    const FitFrame frame = frame_with_own_outline(*model, truth);
    ASSERT_EQ(fitter.fit_frame(frame.points, {frame.fx, frame.fy, frame.cx, frame.cy}),
              FitOutcome::accepted)
        << "seed " << seed;
    // Measured: at most 3e-5 degrees, 1e-5 cm and 6e-5 px.
    EXPECT_LT(testing::rotation_error_degrees(fitter.pose(), truth.pose), 0.01) << "seed " << seed;
    EXPECT_LT(testing::translation_error(fitter.pose(), truth.pose), 0.01) << "seed " << seed;
    EXPECT_LT(testing::reprojection_rms(fitter), 0.01) << "seed " << seed;
    largest_yaw =
        std::max(largest_yaw, std::abs(tools::head_pose_from_pose(truth.pose).yaw_degrees));
  }
  EXPECT_GT(largest_yaw, 30.0) << "the seeds must include strongly turned heads";
}

}  // namespace
}  // namespace facefit
