#include "landmarks/landmark_calibration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <queue>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include <Eigen/Dense>

#include "synthesis/frame_synthesiser.h"

namespace facefit::tools {
namespace {

// The patch a moved point is searched in reaches this many times the offset's length from the
// vertex: far enough for the point's own surface, not around a mouth corner onto the other lip.
constexpr double kPatchReachPerOffset = 2.0;

Eigen::Vector3d vertex_position(const Eigen::VectorXf& shape, int index) {
  return shape.segment<3>(3 * static_cast<Eigen::Index>(index)).cast<double>();
}

using Edge = std::pair<int, int>;

Edge edge_of(int a, int b) {
  return a < b ? Edge{a, b} : Edge{b, a};
}

// The triangles on each edge of the mesh, by index.
using EdgeTriangles = std::map<Edge, std::vector<std::size_t>>;

EdgeTriangles edge_triangles(const std::vector<Triangle>& triangles) {
  EdgeTriangles triangles_of_edge;
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const Triangle& triangle = triangles[t];
    for (int corner = 0; corner < 3; ++corner) {
      triangles_of_edge[edge_of(triangle[corner], triangle[(corner + 1) % 3])].push_back(t);
    }
  }
  return triangles_of_edge;
}

// The triangles reached from those around `vertex` across shared edges, keeping only triangles
// with a corner within `radius` of it.
std::vector<Triangle> surface_patch(const IbugMesh& mesh, const EdgeTriangles& triangles_of_edge,
                                    int vertex, double radius) {
  const Eigen::Vector3d centre = vertex_position(mesh.shape, vertex);
  const auto near = [&](const Triangle& triangle) {
    return std::any_of(triangle.begin(), triangle.end(), [&](int corner) {
      return (vertex_position(mesh.shape, corner) - centre).norm() <= radius;
    });
  };
  std::set<std::size_t> reached;
  std::queue<std::size_t> pending;
  for (std::size_t t = 0; t < mesh.triangles.size(); ++t) {
    const Triangle& triangle = mesh.triangles[t];
    if (std::find(triangle.begin(), triangle.end(), vertex) != triangle.end()) {
      reached.insert(t);
      pending.push(t);
    }
  }
  while (!pending.empty()) {
    const Triangle& triangle = mesh.triangles[pending.front()];
    pending.pop();
    for (int corner = 0; corner < 3; ++corner) {
      for (const std::size_t next :
           triangles_of_edge.at(edge_of(triangle[corner], triangle[(corner + 1) % 3]))) {
        if (reached.count(next) == 0 && near(mesh.triangles[next])) {
          reached.insert(next);
          pending.push(next);
        }
      }
    }
  }
  std::vector<Triangle> patch;
  for (const std::size_t t : reached) {
    patch.push_back(mesh.triangles[t]);
  }
  return patch;
}

// The point of the patch whose frontal image lies nearest `target`'s (x, y), for a target no
// triangle of the patch lies in front of or behind: on the patch's frontal outline, the edge of
// the feature (a lip's edge where the lips meet), at the depth of the surface there.
SurfacePoint frontally_nearest_point(const Eigen::VectorXf& shape,
                                     const std::vector<Triangle>& patch,
                                     const Eigen::Vector2d& target) {
  double best_distance = std::numeric_limits<double>::infinity();
  SurfacePoint best{1.0f, 0.0f, 0, 0, 0};
  for (const Triangle& triangle : patch) {
    for (int edge = 0; edge < 3; ++edge) {
      const Eigen::Vector2d p = vertex_position(shape, triangle[edge]).head<2>();
      const Eigen::Vector2d q = vertex_position(shape, triangle[(edge + 1) % 3]).head<2>();
      const double length = (q - p).squaredNorm();
      const double t = length > 0.0 ? std::clamp((target - p).dot(q - p) / length, 0.0, 1.0) : 0.0;
      const double distance = (p + t * (q - p) - target).squaredNorm();
      if (distance < best_distance) {
        best_distance = distance;
        std::array<double, 3> weights{};
        weights[static_cast<std::size_t>(edge)] = 1.0 - t;
        weights[static_cast<std::size_t>((edge + 1) % 3)] = t;
        best = {static_cast<float>(weights[0]), static_cast<float>(weights[1]), triangle[0],
                triangle[1], triangle[2]};
      }
    }
  }
  return best;
}

// Whether some triangle of the patch lies in front of or behind the target's (x, y).
bool covers_frontally(const Eigen::VectorXf& shape, const std::vector<Triangle>& patch,
                      const Eigen::Vector2d& target) {
  for (const Triangle& triangle : patch) {
    const Eigen::Vector2d a = vertex_position(shape, triangle[0]).head<2>();
    const Eigen::Vector2d b = vertex_position(shape, triangle[1]).head<2>();
    const Eigen::Vector2d c = vertex_position(shape, triangle[2]).head<2>();
    const double det = (b.y() - c.y()) * (a.x() - c.x()) + (c.x() - b.x()) * (a.y() - c.y());
    if (!(std::abs(det) > 0.0)) {
      continue;
    }
    const double u =
        ((b.y() - c.y()) * (target.x() - c.x()) + (c.x() - b.x()) * (target.y() - c.y())) / det;
    const double v =
        ((c.y() - a.y()) * (target.x() - c.x()) + (a.x() - c.x()) * (target.y() - c.y())) / det;
    if (u >= 0.0 && v >= 0.0 && u + v <= 1.0) {
      return true;
    }
  }
  return false;
}

// Image motion of a model point per unit of frontal motion (x, y) in model space, under the pose
// and camera: the projection's derivative times the rotation's first two columns.
Eigen::Matrix2d frontal_image_jacobian(const PoseMatrix& pose, const CameraIntrinsics& camera,
                                       const Eigen::Vector3d& model_point) {
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>().cast<double>();
  const Eigen::Vector3d camera_point =
      rotation * model_point + pose.topRightCorner<3, 1>().cast<double>();
  Eigen::Matrix<double, 2, 3> projection = Eigen::Matrix<double, 2, 3>::Zero();
  if (is_scaled_orthographic(camera)) {
    projection(0, 0) = camera.fx;
    projection(1, 1) = camera.fy;
  } else {
    const double z = camera_point.z();
    projection << camera.fx / z, 0.0, -camera.fx * camera_point.x() / (z * z), 0.0, camera.fy / z,
        -camera.fy * camera_point.y() / (z * z);
  }
  return projection * rotation.leftCols<2>();
}

double face_size_px(const Ibug68Points& points) {
  Eigen::Vector2f low = points.front();
  Eigen::Vector2f high = points.front();
  for (const Eigen::Vector2f& point : points) {
    low = low.cwiseMin(point);
    high = high.cwiseMax(point);
  }
  const Eigen::Vector2f extent = high - low;
  return std::sqrt(static_cast<double>(extent.x()) * extent.y());
}

IbugOffsets mirror_symmetric(const IbugOffsets& offsets) {
  IbugOffsets symmetric;
  for (const auto& [point, offset] : offsets) {
    const auto mirror = offsets.find(ibug_mirror_point(point));
    if (mirror == offsets.end()) {
      symmetric[point] = offset;
      continue;
    }
    const Eigen::Vector2d reflected(-mirror->second.x(), mirror->second.y());
    symmetric[point] = 0.5 * (offset + reflected);
  }
  return symmetric;
}

IbugOffsets along_the_openings(const IbugOffsets& offsets) {
  IbugOffsets kept = offsets;
  for (const auto& pair : ibug_opening_pairs()) {
    for (const int point : pair) {
      const auto offset = kept.find(point);
      if (offset != kept.end()) {
        offset->second.y() = 0.0;
      }
    }
  }
  return kept;
}

IbugOffsets without_the_mouth_corners(IbugOffsets offsets) {
  for (const int corner : kIbugMouthCorners) {
    offsets.erase(corner);
  }
  return offsets;
}

IbugOffsets without_pose_motion(const IbugMesh& mesh, const IbugOffsets& offsets) {
  // Frontal motion of a point p under a shift (tx, ty), a change of size s and small turns
  // (wx, wy, wz) about the axes: dx = tx + s px + wy pz - wz py, dy = ty + s py - wx pz + wz px.
  constexpr int kPoseParameters = 6;  // tx, ty, s, wx, wy, wz
  const auto rows = static_cast<Eigen::Index>(2 * offsets.size());
  Eigen::MatrixXd motion(rows, kPoseParameters);
  Eigen::VectorXd observed(rows);
  Eigen::Index row = 0;
  for (const auto& [point, offset] : offsets) {
    const Eigen::Vector3d p = ibug_point_position(mesh, point);
    motion.row(row) << 1.0, 0.0, p.x(), 0.0, p.z(), -p.y();
    motion.row(row + 1) << 0.0, 1.0, p.y(), -p.z(), 0.0, p.x();
    observed.segment<2>(row) = offset;
    row += 2;
  }
  if (rows < kPoseParameters) {
    return offsets;
  }
  const Eigen::VectorXd pose = motion.colPivHouseholderQr().solve(observed);
  const Eigen::VectorXd left = observed - motion * pose;
  IbugOffsets result;
  row = 0;
  for (const auto& entry : offsets) {
    result[entry.first] = left.segment<2>(row);
    row += 2;
  }
  return result;
}

// The frontal offset of a moved point from its vertex.
Eigen::Vector2d frontal_offset(const IbugMesh& mesh, int point, const SurfacePoint& surface) {
  return (surface_point_position(mesh.shape, surface) -
          vertex_position(mesh.shape, mesh.ibug_vertices.at(point)))
      .head<2>();
}

// The point's vertex moved by the offset and put on the surface of the patch around the vertex.
SurfacePoint moved_point(const IbugMesh& mesh, const EdgeTriangles& triangles_of_edge, int point,
                         const Eigen::Vector2d& offset) {
  const int vertex = mesh.ibug_vertices.at(point);
  const Eigen::Vector3d target =
      vertex_position(mesh.shape, vertex) + Eigen::Vector3d(offset.x(), offset.y(), 0.0);
  const std::vector<Triangle> patch =
      surface_patch(mesh, triangles_of_edge, vertex, kPatchReachPerOffset * offset.norm());
  return covers_frontally(mesh.shape, patch, target.head<2>())
             ? surface_point_in_line_of_sight(mesh.shape, patch, target)
             : frontally_nearest_point(mesh.shape, patch, target.head<2>());
}

}  // namespace

std::map<int, SurfacePoint> ibug_points_moved_by(const IbugMesh& mesh, const IbugOffsets& offsets) {
  for (const auto& [point, offset] : offsets) {
    if (mesh.ibug_vertices.count(point) == 0) {
      throw std::invalid_argument("ibug point " + std::to_string(point) +
                                  " has an offset but no vertex in the landmark mapping");
    }
    if (!offset.allFinite()) {
      throw std::invalid_argument("the offset of ibug point " + std::to_string(point) +
                                  " is not finite");
    }
  }
  const EdgeTriangles triangles_of_edge = edge_triangles(mesh.triangles);
  std::map<int, SurfacePoint> moved;
  for (const auto& [point, offset] : offsets) {
    moved[point] = moved_point(mesh, triangles_of_edge, point, offset);
  }
  return moved;
}

IbugOffsets offsets_on_the_mesh(const IbugMesh& mesh) {
  IbugOffsets offsets;
  for (const auto& [point, surface] : mesh.moved_ibug_points) {
    offsets[point] = frontal_offset(mesh, point, surface);
  }
  return offsets;
}

IbugOffsets measured_ibug_offsets(const IbugMesh& mesh, const std::vector<CalibrationFace>& faces,
                                  const std::vector<int>& points) {
  if (faces.empty()) {
    throw std::invalid_argument("no face to calibrate the landmarks on");
  }
  IbugOffsets offsets;
  for (const int point : points) {
    const SurfacePoint on_mesh = ibug_surface_point(mesh, point);
    Eigen::Matrix2d normal_matrix = Eigen::Matrix2d::Zero();
    Eigen::Vector2d right_side = Eigen::Vector2d::Zero();
    for (const CalibrationFace& face : faces) {
      const Eigen::Vector3d model_point = surface_point_position(face.mesh, on_mesh);
      const Eigen::Matrix3d rotation = face.pose.topLeftCorner<3, 3>().cast<double>();
      const Eigen::Vector2d projected = project_to_image(
          face.camera, rotation * model_point + face.pose.topRightCorner<3, 1>().cast<double>());
      const double scale = 1.0 / face_size_px(face.detected);
      const Eigen::Vector2d residual =
          scale * (face.detected[static_cast<std::size_t>(point - 1)].cast<double>() - projected);
      const Eigen::Matrix2d jacobian =
          scale * frontal_image_jacobian(face.pose, face.camera, model_point);
      normal_matrix += jacobian.transpose() * jacobian;
      right_side += jacobian.transpose() * residual;
    }
    offsets[point] = normal_matrix.ldlt().solve(right_side);
  }
  return offsets;
}

IbugOffsets convention_offsets(const IbugMesh& mesh, const IbugOffsets& offsets) {
  return along_the_openings(
      mirror_symmetric(without_pose_motion(mesh, without_the_mouth_corners(offsets))));
}

}  // namespace facefit::tools
