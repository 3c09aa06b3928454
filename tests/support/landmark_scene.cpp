/*
 * Builds random but repeatable face models, places them in front of a pinhole camera and measures
 * how far a fit lands from the pose and landmarks that made the scene. scene_frame runs the
 * forward path: coefficients give a mesh, the mesh and pose give landmark bindings, and
 * project_positions turns the bound points into the pixels of a frame. The error functions work
 * the other way, from a finished fit or a pair of poses to one number.
 */
#include "support/landmark_scene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include <Eigen/Geometry>

#include "geometry/contour_selection.h"
#include "geometry/landmark_evaluation.h"
#include "geometry/projection.h"
#include "model/covered_mesh.h"

namespace facefit::testing {

namespace {

constexpr int kVerticesPerLandmark = 3;

// Maps the top 24 of the generator's 32 bits to a fraction in [0, 1), which a float holds exactly.
// The sequence of std::mt19937 is fixed by the standard while that of
// std::uniform_real_distribution is not, so a seed keeps its model across standard libraries.
float uniform(std::mt19937& random, float low, float high) {
  return low + (high - low) * static_cast<float>(random() >> 8) / 16777216.0f;
}

}  // namespace

FaceModel landmark_cloud_model(std::uint32_t seed) {
  // One generator feeds every value below, so adding, dropping or moving a draw changes all that
  // follows for the same seed.
  std::mt19937 random(seed);
  const int vertex_count = kVerticesPerLandmark * kLandmarkCount;
  FaceModel model;
  model.mean_shape.resize(3 * vertex_count);
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    // A small triangle around a point on a face-like ellipsoid cap.
    const float x = uniform(random, -7.0f, 7.0f);
    const float y = uniform(random, -9.0f, 9.0f);
    // The floor of 0.05 keeps the root real beyond the ellipsoid's edge: at x = 7, y = 9 the
    // bracket is about -0.50, so z becomes 6·√0.05 ≈ 1.34, against 6 at the centre.
    const float z = 6.0f * std::sqrt(std::max(0.05f, 1.0f - (x * x) / 64.0f - (y * y) / 110.0f));
    for (int corner = 0; corner < kVerticesPerLandmark; ++corner) {
      const int vertex = kVerticesPerLandmark * landmark + corner;
      model.mean_shape.segment<3>(3 * vertex) << x + uniform(random, -0.4f, 0.4f),
          y + uniform(random, -0.4f, 0.4f), z + uniform(random, -0.2f, 0.2f);
    }
  }
  model.identity_basis.resize(3 * vertex_count, 100);
  for (Eigen::Index c = 0; c < 100; ++c) {
    // Later columns move the mesh less: the scale is 0.4 for column 0, 0.2 for column 20 and about
    // 0.07 for column 99.
    const float scale = 0.4f / (1.0f + 0.05f * static_cast<float>(c));
    for (Eigen::Index r = 0; r < model.identity_basis.rows(); ++r) {
      model.identity_basis(r, c) = scale * uniform(random, -1.0f, 1.0f);
    }
  }
  model.expression_basis.resize(3 * vertex_count, 48);
  for (Eigen::Index c = 0; c < 48; ++c) {
    for (Eigen::Index r = 0; r < model.expression_basis.rows(); ++r) {
      model.expression_basis(r, c) = 0.5f * uniform(random, -1.0f, 1.0f);
    }
  }
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const std::int32_t first = kVerticesPerLandmark * landmark;
    model.triangles.push_back({first, first + 1, first + 2});
    // Braces evaluate left to right, so u is drawn before v. Their sum stays at or below 0.9,
    // which keeps the point off the triangle's edges.
    const SurfacePoint binding{uniform(random, 0.1f, 0.5f), uniform(random, 0.1f, 0.4f), first,
                               first + 1, first + 2};
    // The lowest landmark numbers are the contour ones, so fixed binding k belongs to landmark
    // kContourLandmarkCount + k.
    if (landmark < kContourLandmarkCount) {
      model.contour_candidates.push_back({binding});
    } else {
      model.fixed_bindings.push_back(binding);
    }
  }
  return model;
}

PoseMatrix head_pose(float yaw_degrees, float pitch_degrees, float roll_degrees,
                     const Eigen::Vector3f& translation) {
  const float to_radians = static_cast<float>(M_PI) / 180.0f;
  // A frontal face looks down the camera's -Z axis with its y axis up: a half turn about x.
  const Eigen::Matrix3f frontal = Eigen::Vector3f(1.0f, -1.0f, -1.0f).asDiagonal();
  // Applied from the right: the frontal half turn first, then pitch, yaw and roll, all about the
  // camera's axes. Reordering the factors changes any pose with more than one nonzero angle.
  const Eigen::Matrix3f turn =
      (Eigen::AngleAxisf(roll_degrees * to_radians, Eigen::Vector3f::UnitZ()) *
       Eigen::AngleAxisf(yaw_degrees * to_radians, Eigen::Vector3f::UnitY()) *
       Eigen::AngleAxisf(pitch_degrees * to_radians, Eigen::Vector3f::UnitX()))
          .toRotationMatrix();
  PoseMatrix pose = PoseMatrix::Identity();
  pose.topLeftCorner<3, 3>() = turn * frontal;
  pose.topRightCorner<3, 1>() = translation;
  return pose;
}

ObservedLandmarks project_positions(const LandmarkPositions& positions, const PoseMatrix& pose,
                                    const CameraIntrinsics& camera) {
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>().cast<double>();
  const Eigen::Vector3d translation = pose.topRightCorner<3, 1>().cast<double>();
  ObservedLandmarks observed;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const Eigen::Vector3d model_point = positions[landmark].cast<double>();
    // The division below needs a nonzero camera z, so the pose must put the points in front of the
    // camera. With fx = 1000, cx = 320, x = 2 and z = 50 the pixel is 320 + 40 = 360.
    const Eigen::Vector3d camera_point = rotation * model_point + translation;
    observed(0, landmark) =
        static_cast<float>(camera.cx + camera.fx * camera_point.x() / camera_point.z());
    observed(1, landmark) =
        static_cast<float>(camera.cy + camera.fy * camera_point.y() / camera_point.z());
  }
  return observed;
}

ObservedLandmarks project_landmarks(const ExpressionFitter& fitter, const PoseMatrix& pose,
                                    const CameraIntrinsics& camera) {
  // The pose and camera are the caller's, not the fitter's, whose mesh and bindings are used as
  // they stand, without choosing contour candidates anew for this pose.
  return project_positions(landmark_positions(fitter.current_mesh(), fitter.landmark_bindings()),
                           pose, camera);
}

double reprojection_rms(const ExpressionFitter& fitter) {
  const ProjectionMatrix projection = make_projection_matrix(fitter.camera_matrix(), fitter.pose());
  const LandmarkPositions positions =
      landmark_positions(fitter.current_mesh(), fitter.landmark_bindings());
  double squares = 0.0;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const Eigen::Vector2f image = project_point(projection, positions[landmark]);
    squares += (image - fitter.observed_landmarks().col(landmark)).cast<double>().squaredNorm();
  }
  // Divides by landmarks, not coordinates: if each landmark is off by (3, 4) pixels the result is
  // 5.
  return std::sqrt(squares / kLandmarkCount);
}

// ‖Ra − Rb‖_F = 2√2·sin(θ/2) for rotations θ apart; unlike the trace, this stays precise for
// small angles and for float rotations that are orthonormal only to rounding.
double rotation_error_degrees(const PoseMatrix& a, const PoseMatrix& b) {
  const double distance =
      (a.topLeftCorner<3, 3>().cast<double>() - b.topLeftCorner<3, 3>().cast<double>()).norm();
  // Rounding can push the ratio just past 1 for poses half a turn apart, where asin would give
  // NaN; the cap yields 180 degrees.
  return 2.0 * std::asin(std::min(1.0, distance / (2.0 * std::sqrt(2.0)))) * 180.0 / M_PI;
}

double translation_error(const PoseMatrix& a, const PoseMatrix& b) {
  return (a.topRightCorner<3, 1>() - b.topRightCorner<3, 1>()).cast<double>().norm();
}

}  // namespace facefit::testing

namespace facefit::testing {

FitFrame scene_frame(const std::shared_ptr<const FaceModel>& model, const PoseMatrix& pose,
                     const CameraIntrinsics& camera, const Eigen::VectorXf& identity,
                     const Eigen::VectorXf& expression) {
  const CoveredVertices whole = cover_vertices(*model, MeshCoverage::whole_mesh);
  const Eigen::VectorXf vertices =
      model->mean_shape + model->identity_basis * identity + model->expression_basis * expression;
  const CurrentMesh mesh{whole, vertices};
  // Contour candidates depend on the view, so they are chosen with the same mesh, pose and camera
  // that project them afterwards.
  const LandmarkBindings bindings =
      bindings_under_pose(*model, mesh, pose, make_camera_matrix(camera));
  const ObservedLandmarks observed =
      project_positions(landmark_positions(mesh, bindings), pose, camera);
  FitFrame frame{};
  frame.fx = camera.fx;
  frame.fy = camera.fy;
  frame.cx = camera.cx;
  frame.cy = camera.cy;
  // Fills every point first; the next loop then overwrites those a landmark uses. What stays at
  // (-5000, 9000) would show up as a gross error if a fit read it.
  for (int point = 0; point < kFramePointCount; ++point) {
    frame.points[2 * point] = -5000.0f;
    frame.points[2 * point + 1] = 9000.0f;
  }
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const int point = frame_point_of_landmark(landmark);
    frame.points[2 * point] = observed(0, landmark);
    frame.points[2 * point + 1] = observed(1, landmark);
  }
  return frame;
}

}  // namespace facefit::testing
