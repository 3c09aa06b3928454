/*
 * Folds camera and pose into one 3x4 matrix that takes model points to the image, with a separate
 * path to camera space for callers that need the depth itself.
 */
#include "geometry/projection.h"

namespace facefit {

ProjectionMatrix make_projection_matrix(const Eigen::Matrix3f& camera_matrix,
                                        const PoseMatrix& pose) {
  ProjectionMatrix projection;
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 3; ++row) {
      // The grouping of the sum is part of the result, since float addition is not associative.
      projection(row, column) =
          camera_matrix(row, 0) * pose(0, column) +
          (camera_matrix(row, 1) * pose(1, column) + camera_matrix(row, 2) * pose(2, column));
    }
  }
  return projection;
}

Eigen::Vector2f project_point(const ProjectionMatrix& projection, const Eigen::Vector3f& point) {
  const auto row = [&](int i) {
    return (projection(i, 0) * point.x() + projection(i, 1) * point.y()) +
           (projection(i, 3) + projection(i, 2) * point.z());
  };
  const float a = row(0);
  const float b = row(1);
  const float d = row(2);
  // The sign of d is not tested, so a point behind the camera still gets an image; assess_fit
  // checks depth separately through camera_space_point. (640, 480, 2) becomes (320, 240).
  if (d != 0.0f) {
    return {a / d, b / d};
  }
  return {a, b};
}

Eigen::Vector3f camera_space_point(const PoseMatrix& pose, const Eigen::Vector3f& model_point) {
  const auto row = [&](int i) {
    return (pose(i, 0) * model_point.x() + pose(i, 1) * model_point.y()) +
           (pose(i, 2) * model_point.z() + pose(i, 3));
  };
  return {row(0), row(1), row(2)};
}

}  // namespace facefit
