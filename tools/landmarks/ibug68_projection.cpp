/*
 * Projects a posed 3D face mesh to the 68 image points a detector would report. Points with a
 * mapped vertex are projected directly. The remaining jaw points and the chin depend on the view,
 * so they are searched for among candidate surface points under the given pose. The inner-lip
 * corners come from the landmark rules, so they match what the adapter builds from detected
 * points.
 */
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

// Projects every candidate of the outline band at this height and keeps the one furthest out on
// the given side, so the chosen surface point moves as the head turns. An empty band gives (0, 0).
Eigen::Vector2d silhouette_point(const IbugMesh& face, OutlineSide side, double fraction,
                                 const PoseMatrix& pose, const CameraIntrinsics& camera) {
  const ContourCandidates band = outline_band(face, side, fraction);
  // The first pose column is the model's x axis in camera space, negated for the right side, which
  // is at -x. Its length does not matter, since it only ranks candidates.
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

// The bottom of the chin as the image shows it: of the vertices between the two sides' last
// outline vertices (and the mapped chin vertex), the one lying lowest in the image, along the
// image of the model's -y axis.
Eigen::Vector2d chin_point(const IbugMesh& face, const PoseMatrix& pose,
                           const CameraIntrinsics& camera) {
  const Eigen::Vector2d down(-pose(0, 1), -pose(1, 1));
  // These bounds leave x unrestricted when either outline is empty.
  double x_min = -1e300;
  double x_max = 1e300;
  if (!face.right_outline.empty() && !face.left_outline.empty()) {
    x_min = face.shape[3 * face.right_outline.back()];
    x_max = face.shape[3 * face.left_outline.back()];
  }
  const int chin = face.ibug_vertices.at(kIbugChinPoint);
  // The mapped chin vertex is the starting best, so a result exists even if no other vertex
  // qualifies.
  Eigen::Vector2d best = image_of(pose, camera, face.shape.segment<3>(3 * chin).cast<double>());
  const double chin_height = face.shape[3 * chin + 1];
  for (Eigen::Index v = 0; v < face.shape.size() / 3; ++v) {
    const Eigen::Vector3d p = face.shape.segment<3>(3 * v).cast<double>();
    // Heights are compared in model space, so vertices above the mapped chin stay out even when a
    // tilted head puts them lower in the image.
    if (p.x() < x_min || p.x() > x_max || p.y() > chin_height)
      continue;
    const Eigen::Vector2d image = image_of(pose, camera, p);
    if (down.dot(image) > down.dot(best))
      best = image;
  }
  return best;
}

}  // namespace

Ibug68Points project_ibug68(const IbugMesh& face, const PoseMatrix& pose,
                            const CameraIntrinsics& camera) {
  Ibug68Points points;
  for (int point = 1; point <= kIbugPointCount; ++point) {
    Eigen::Vector2d image;
    const auto mapped = face.ibug_vertices.find(point);
    // Tested before the mapping lookup, because the chin has a mapped vertex too and would
    // otherwise stay fixed to it.
    if (point == kIbugChinPoint) {
      image = chin_point(face, pose, camera);
    } else if (mapped != face.ibug_vertices.end()) {
      image = image_of(pose, camera, ibug_point_position(face, point));
    } else if (point <= 17) {
      // Point 5 gives the right side at 4/8 = 0.5, and point 13 the left side at the same
      // fraction.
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
