#include "landmarks/mesh_landmarks.h"

#include <gtest/gtest.h>

#include <vector>

namespace facefit::tools {
namespace {

// Two unit squares over the same (x, y), one at z = 0 and one at z = 10 (the face looks along +z,
// so z = 10 is toward the viewer), each of two triangles; `front_first` lists the front square's
// triangles first.
struct TwoLayers {
  Eigen::VectorXf shape;
  std::vector<Triangle> triangles;
};

TwoLayers two_layers(bool front_first) {
  TwoLayers mesh;
  mesh.shape.resize(3 * 8);
  const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  for (int layer = 0; layer < 2; ++layer) {
    for (int corner = 0; corner < 4; ++corner) {
      mesh.shape.segment<3>(3 * (4 * layer + corner)) << corners[corner][0], corners[corner][1],
          10.0f * static_cast<float>(layer);
    }
  }
  const auto square = [](int first) {
    return std::vector<Triangle>{{first, first + 1, first + 2}, {first, first + 2, first + 3}};
  };
  for (const int layer : front_first ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
    for (const Triangle& triangle : square(4 * layer)) {
      mesh.triangles.push_back(triangle);
    }
  }
  return mesh;
}

// A point lifted along the line of sight lands on the surface the viewer sees there, the front
// one, whatever the order of the triangles and wherever the point starts in depth; its frontal
// position stays. Off the mesh it takes the nearest surface point.
TEST(SurfacePointInLineOfSight, TakesTheFrontSurfaceAlongTheLineOfSight) {
  for (const bool front_first : {true, false}) {
    const TwoLayers mesh = two_layers(front_first);
    for (const double depth : {-5.0, 5.0, 15.0}) {
      SCOPED_TRACE(std::string(front_first ? "front listed first" : "back listed first") +
                   ", starting at z " + std::to_string(depth));
      const Eigen::Vector3d target(0.3, 0.6, depth);
      const Eigen::Vector3d lifted = surface_point_position(
          mesh.shape, surface_point_in_line_of_sight(mesh.shape, mesh.triangles, target));
      EXPECT_NEAR(lifted.x(), 0.3, 1e-6);
      EXPECT_NEAR(lifted.y(), 0.6, 1e-6);
      EXPECT_NEAR(lifted.z(), 10.0, 1e-6);
    }
  }
  const TwoLayers mesh = two_layers(false);
  const Eigen::Vector3d beside(1.5, 0.5, 1.0);
  const Eigen::Vector3d nearest = surface_point_position(
      mesh.shape, surface_point_in_line_of_sight(mesh.shape, mesh.triangles, beside));
  EXPECT_NEAR((nearest - Eigen::Vector3d(1.0, 0.5, 0.0)).norm(), 0.0, 1e-6);
}

}  // namespace
}  // namespace facefit::tools
