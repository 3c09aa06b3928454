#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eos_import/sfm_fixture.h"
#include "landmarks/ibug68_projection.h"
#include "landmarks/landmark_calibration.h"
#include "report/head_pose.h"
#include "synthesis/ground_truth.h"

// The calibration of the SFM's ibug points to a detector's convention, on the SFM's own mesh.
namespace facefit::testing {
namespace {

// The SFM's mean face with its mapped points on their vertices.
tools::IbugMesh plain_sfm_mesh() {
  tools::EosModelFiles files = sfm_files();
  files.offsets_path.reset();
  return tools::read_eos_ibug_mesh(files, sfm_model()->mean_shape, sfm_model()->triangles);
}

Eigen::Vector3d vertex_of(const tools::IbugMesh& mesh, int point) {
  return mesh.shape.segment<3>(3 * mesh.ibug_vertices.at(point)).cast<double>();
}

int column_of(const std::string& name) {
  const auto& names = imported_sfm().expression_names;
  return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
}

// A moved point lies on the surface straight in front of its vertex moved by the offset, and on
// the feature its vertex marks: inner-lip points moved past where the lips meet stop at their own
// lip's edge, so the jaw carries the lower one and not the upper one.
TEST(LandmarkCalibration, MovedPointsLieOnTheSurfaceOfTheirOwnFeature) {
  const tools::IbugMesh mesh = plain_sfm_mesh();
  struct Case {
    int point;
    Eigen::Vector2d offset;
    bool past_the_edge;
  };
  const std::vector<Case> cases = {{31, {0.0, -2.5}, false}, {37, {2.0, -1.0}, false},
                                   {55, {3.5, 2.0}, false},  {62, {5.0, 0.5}, false},
                                   {63, {0.0, -3.0}, true},  {67, {0.0, 3.0}, true},
                                   {68, {5.0, 2.0}, true}};
  tools::IbugOffsets offsets;
  for (const Case& c : cases) {
    offsets[c.point] = c.offset;
  }
  tools::IbugMesh moved_mesh = mesh;
  moved_mesh.moved_ibug_points = tools::ibug_points_moved_by(mesh, offsets);
  const tools::IbugOffsets carried = tools::offsets_on_the_mesh(moved_mesh);
  const Eigen::VectorXf open_jaw =
      sfm_model()->mean_shape + sfm_model()->expression_basis.col(column_of("jawOpen"));
  for (const Case& c : cases) {
    SCOPED_TRACE("ibug " + std::to_string(c.point));
    const SurfacePoint& surface = moved_mesh.moved_ibug_points.at(c.point);
    EXPECT_GE(surface.u, -1e-6f);
    EXPECT_GE(surface.v, -1e-6f);
    EXPECT_LE(surface.u + surface.v, 1.0f + 1e-6f);
    const double miss = (carried.at(c.point) - c.offset).norm();
    if (c.past_the_edge) {
      EXPECT_GT(miss, 0.1);
      EXPECT_LE(miss, c.offset.norm() + 1e-6);
    } else {
      EXPECT_LT(miss, 1e-3);
    }
    const double drop = tools::surface_point_position(mesh.shape, surface).y() -
                        tools::surface_point_position(open_jaw, surface).y();
    // The jaw carries the lower lip's points down; the upper lip's stay up, lifting a little as
    // the lips part.
    if (c.point >= 66) {
      EXPECT_GT(drop, 25.0);
    } else if (c.point >= 62) {
      EXPECT_LT(drop, 1.0);
      EXPECT_GT(drop, -4.0);
    }
  }
}

// Faces seen as they are, with a detector that puts some points off their vertices by a known
// offset: the measured offsets are that convention, and zero for the points it leaves alone and
// for a detector that agrees with the mesh.
TEST(LandmarkCalibration, MeasuredOffsetsAreTheDetectorsConvention) {
  const tools::IbugMesh mesh = plain_sfm_mesh();
  const tools::IbugOffsets convention = {{31, {0.0, -2.5}}, {37, {2.0, -1.0}}, {46, {-2.0, -1.0}},
                                         {62, {5.0, 0.0}},  {64, {-5.0, 0.0}}, {55, {3.5, 2.0}}};
  tools::IbugMesh detector_mesh = mesh;
  detector_mesh.moved_ibug_points = tools::ibug_points_moved_by(mesh, convention);
  const CameraIntrinsics camera{1000.0f, 1000.0f, 320.0f, 320.0f};
  std::vector<tools::CalibrationFace> faces, agreeing;
  for (const double yaw : {-30.0, -10.0, 10.0, 30.0}) {
    for (const double pitch : {-10.0, 10.0}) {
      const PoseMatrix pose = tools::pose_from_head_pose({yaw, pitch, 0.0, {0.0, 0.0, 550.0}});
      faces.push_back(
          {pose, camera, mesh.shape, tools::project_ibug68(detector_mesh, pose, camera)});
      agreeing.push_back({pose, camera, mesh.shape, tools::project_ibug68(mesh, pose, camera)});
    }
  }
  const std::vector<int> points = {31, 37, 46, 55, 62, 64, 20, 58};
  const tools::IbugOffsets measured = tools::measured_ibug_offsets(mesh, faces, points);
  const tools::IbugOffsets none = tools::measured_ibug_offsets(mesh, agreeing, points);
  for (const int point : points) {
    SCOPED_TRACE("ibug " + std::to_string(point));
    const auto known = convention.find(point);
    const Eigen::Vector2d expected =
        known == convention.end() ? Eigen::Vector2d::Zero() : known->second;
    // The moved point is the surface in front of the moved vertex, a little nearer or farther
    // than the vertex: under a turn that shows as a small frontal shift.
    EXPECT_LT((measured.at(point) - expected).norm(), 0.2) << measured.at(point).transpose();
    EXPECT_LT(none.at(point).norm(), 1e-3) << none.at(point).transpose();
  }
}

// What a calibration keeps: no motion the pose explains, mirror images on the two sides, the lids'
// and inner lips' points moved only along the eyes' and the mouth's openings, and the mouth
// corners where they are.
TEST(LandmarkCalibration, KeepsOnlyWhatAConventionCanBe) {
  const tools::IbugMesh mesh = plain_sfm_mesh();
  std::vector<int> points;
  for (const auto& [point, vertex] : mesh.ibug_vertices) {
    if (point > 17) {
      points.push_back(point);
    }
  }
  // A small turn of the head about each axis, a shift and a change of size, as frontal motion.
  tools::IbugOffsets pose_motion;
  for (const int point : points) {
    const Eigen::Vector3d p = tools::ibug_point_position(mesh, point);
    pose_motion[point] = Eigen::Vector2d(1.5 + 0.01 * p.x() + 0.02 * p.z() - 0.015 * p.y(),
                                         -0.7 + 0.01 * p.y() - 0.01 * p.z() + 0.015 * p.x());
  }
  for (const auto& [point, offset] : tools::convention_offsets(mesh, pose_motion)) {
    EXPECT_LT(offset.norm(), 1e-9) << "ibug " << point;
  }

  tools::IbugOffsets lopsided = pose_motion;
  lopsided[62] += Eigen::Vector2d(4.0, 1.5);  // the upper inner lip, once, on one side
  lopsided[41] += Eigen::Vector2d(0.0, 2.0);  // a lower lid up
  lopsided[27] += Eigen::Vector2d(-1.0, -2.0);
  lopsided[55] += Eigen::Vector2d(3.5, 2.0);  // a mouth corner out and up, as a smile moves it
  const tools::IbugOffsets kept = tools::convention_offsets(mesh, lopsided);
  for (const int corner : tools::kIbugMouthCorners) {
    EXPECT_EQ(kept.count(corner), 0u) << "mouth corner " << corner;
  }
  for (const int point : points) {
    if (kept.count(point) == 0) {
      continue;
    }
    const Eigen::Vector2d& offset = kept.at(point);
    const Eigen::Vector2d& mirror = kept.at(tools::ibug_mirror_point(point));
    EXPECT_NEAR(offset.x(), -mirror.x(), 1e-12) << "ibug " << point;
    EXPECT_NEAR(offset.y(), mirror.y(), 1e-12) << "ibug " << point;
  }
  for (const auto& pair : tools::ibug_opening_pairs()) {
    for (const int point : pair) {
      EXPECT_EQ(kept.at(point).y(), 0.0) << "ibug " << point;
    }
  }
  // What is left of the one-sided lip offset is shared with its mirror point, 64.
  EXPECT_GT(kept.at(62).x(), 1.0);
  EXPECT_LT(kept.at(64).x(), -1.0);
}

// The mirror table pairs the points a reflection of the face swaps: on the SFM's mean face (up to
// 2.3 mm lopsided) each mapped point and its mirror point lie across the midline from each other.
TEST(LandmarkCalibration, MirrorPointsLieAcrossTheMidline) {
  const tools::IbugMesh mesh = plain_sfm_mesh();
  for (int point = 1; point <= tools::kIbugPointCount; ++point) {
    const int mirror = tools::ibug_mirror_point(point);
    EXPECT_EQ(tools::ibug_mirror_point(mirror), point);
    if (mesh.ibug_vertices.count(point) == 0 || mesh.ibug_vertices.count(mirror) == 0) {
      continue;
    }
    const Eigen::Vector3d p = vertex_of(mesh, point);
    const Eigen::Vector3d q = vertex_of(mesh, mirror);
    EXPECT_LT(std::abs(p.x() + q.x()), 3.0) << point << " and " << mirror;
    EXPECT_LT(std::abs(p.y() - q.y()), 3.0) << point << " and " << mirror;
  }
  EXPECT_THROW(tools::ibug_mirror_point(0), std::invalid_argument);
  EXPECT_THROW(tools::ibug_mirror_point(69), std::invalid_argument);
}

}  // namespace
}  // namespace facefit::testing
