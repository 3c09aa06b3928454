#include "landmarks/ibug68_projection.h"

#include <limits>
#include <stdexcept>
#include <string>

#include "synthesis/frame_synthesiser.h"

namespace facefit::tools {
namespace {

Eigen::Vector2d image_of(const PoseMatrix& pose, const CameraIntrinsics& camera,
                         const Eigen::Vector3d& model_point) {
  const Eigen::Matrix4d pose_d = pose.cast<double>();
  return project_to_image(
      camera, pose_d.topLeftCorner<3, 3>() * model_point + pose_d.topRightCorner<3, 1>());
}

Eigen::Vector2d silhouette_point(const IbugMesh& face, OutlineSide side, double fraction,
                                 const PoseMatrix& pose, const CameraIntrinsics& camera) {
  const ContourCandidates band = outline_band(face, side, fraction);
  const Eigen::Vector2d outward =
      Eigen::Vector2d(pose(0, 0), pose(1, 0)) * (side == OutlineSide::right ? -1.0 : 1.0);
  double best = -std::numeric_limits<double>::infinity();
  Eigen::Vector2d best_image = Eigen::Vector2d::Zero();
  for (const SurfacePoint& candidate : band) {
    const Eigen::Vector2d image =
        image_of(pose, camera, surface_point_position(face.shape, candidate));
    if (outward.dot(image) > best) {
      best = outward.dot(image);
      best_image = image;
    }
  }
  return best_image;
}

}  // namespace

Ibug68Points project_ibug68(const IbugMesh& face, const PoseMatrix& pose,
                            const CameraIntrinsics& camera) {
  Ibug68Points points;
  for (int point = 1; point <= kIbugPointCount; ++point) {
    Eigen::Vector2d image;
    const auto mapped = face.ibug_vertices.find(point);
    if (mapped != face.ibug_vertices.end()) {
      image = image_of(pose, camera, face.shape.segment<3>(3 * mapped->second).cast<double>());
    } else if (point <= 17) {
      const OutlineSide side = point < kIbugChinPoint ? OutlineSide::right : OutlineSide::left;
      image = silhouette_point(face, side, jaw_fraction_of_ibug_point(point), pose, camera);
    } else {
      // The inner-lip corners: the landmark rules built from the outer corner and the lips.
      const int landmark = landmark_standing_in_for(point);
      if (landmark < 0) {
        throw std::invalid_argument("ibug point " + std::to_string(point) +
                                    " has no vertex in the landmark mapping");
      }
      image = image_of(pose, camera, construction_position(face, ibug68_constructions()[landmark]));
    }
    points[point - 1] = image.cast<float>();
  }
  return points;
}

}  // namespace facefit::tools
