#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

#include "eos_import/sfm_fixture.h"
#include "landmarks/frame_point_features.h"
#include "landmarks/ibug68_adapter.h"
#include "landmarks/ibug68_projection.h"
#include "support/layout_mistakes.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/seeded_random.h"

namespace facefit::testing {
namespace {

// A face about 300 px high (the SFM is in millimetres).
constexpr float kFocalLength = 1000.0f;
constexpr double kDistance = 550.0;
constexpr int kImageSize = 640;
const CameraIntrinsics kCamera{kFocalLength, kFocalLength, kImageSize / 2.0f, kImageSize / 2.0f};

tools::GroundTruth truth_at(double yaw, double pitch, std::uint32_t seed) {
  tools::GroundTruth truth = tools::neutral_ground_truth(
      *sfm_model(), {yaw, pitch, 0.0, {0.0, 0.0, kDistance}}, kCamera, kImageSize, kImageSize);
  if (seed != 0) {
    tools::SeededRandom random(seed);
    for (int j = 0; j < imported_sfm().identity_components; ++j) {
      truth.identity_coeffs[j] =
          static_cast<float>(std::clamp(random.standard_normal(), -2.0, 2.0));
    }
  }
  return truth;
}

FitFrame adapter_frame(const tools::GroundTruth& truth) {
  const tools::IbugMesh face = sfm_ibug_mesh(tools::true_mesh(*sfm_model(), truth));
  FitFrame frame{};
  tools::set_frame_points_from_ibug68(tools::project_ibug68(face, truth.pose, truth.camera), frame);
  return frame;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

double worst(const std::vector<double>& values) {
  return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
}

// The model's own landmarks (the 122-point synthesiser) and the adapter's output on the projected
// ibug points both follow the layout, at a turn either way; the hand-made mistakes do not.
TEST(SfmLandmarks, ModelAndAdapterFollowTheLayout) {
  for (const double yaw : {-30.0, 0.0, 30.0}) {
    SCOPED_TRACE("yaw " + std::to_string(yaw));
    const tools::GroundTruth truth = truth_at(yaw, 0.0, 0);
    const FitFrame model_frame = tools::synthesise_frame(sfm_model(), truth);
    const FitFrame adapter = adapter_frame(truth);
    for (const FitFrame* frame : {&model_frame, &adapter}) {
      const auto violations =
          tools::layout_violations(tools::landmarks_read_from_frame_points(frame->points), 0.5);
      EXPECT_TRUE(violations.empty()) << violations.front();
      for (const LayoutMistake& mistake : layout_mistakes()) {
        FitFrame wrong = *frame;
        mistake.apply(wrong.points);
        EXPECT_FALSE(
            tools::layout_violations(tools::landmarks_read_from_frame_points(wrong.points), 0.5)
                .empty())
            << mistake.name << " passed";
      }
    }
  }
}

// The same table drives the mesh side and the image side: on the imported SFM's mean face, under
// turns and tilts, the adapter's points land where the model's landmarks project. Mapped points
// agree exactly; the constructed ones differ by the lift onto the surface (inner: the point
// moves in depth, which shows under a turn) and by the jaw interpolation (outline). The nose wings
// differ most: built beyond the nostril points, which sit where a detector puts them, up on the
// nostril's rim, their combination lies millimetres off the steep side of the nose and is lifted
// onto it, which a 45-degree turn shows as up to 8.5 px (4.6 mm at this distance). On a face of
// its own the outline differs more, along the jaw: the model's candidate lists are fixed on the
// mesh while a detector spreads the jaw points along the face's own outline (the pose tests
// cover that case).
TEST(SfmLandmarks, AdapterPointsLandOnTheModelsLandmarks) {
  std::vector<double> mapped;
  std::vector<double> combined;
  std::vector<double> nose_wings;
  std::vector<double> outline;
  for (int yaw = -45; yaw <= 45; yaw += 15) {
    for (int pitch = -20; pitch <= 20; pitch += 20) {
      const tools::GroundTruth truth = truth_at(yaw, pitch, 0);
      const FitFrame model_frame = tools::synthesise_frame(sfm_model(), truth);
      const FitFrame adapter = adapter_frame(truth);
      for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
        const int p = frame_point_of_landmark(landmark);
        const double error = std::hypot(adapter.points[2 * p] - model_frame.points[2 * p],
                                        adapter.points[2 * p + 1] - model_frame.points[2 * p + 1]);
        switch (tools::ibug68_constructions()[landmark].kind) {
          case tools::ConstructionKind::ibug_point:
            mapped.push_back(error);
            break;
          case tools::ConstructionKind::combination:
            (tools::ibug68_constructions()[landmark].rule == "nose wing, beyond the nostril"
                 ? nose_wings
                 : combined)
                .push_back(error);
            break;
          case tools::ConstructionKind::outline:
            outline.push_back(error);
            break;
        }
      }
    }
  }
  std::printf(
      "[ measured ] adapter vs model landmarks, px: mapped worst %.4f; constructed inner "
      "median %.2f, worst %.2f; nose wings worst %.2f; outline median %.2f, worst %.2f\n",
      worst(mapped), median(combined), worst(combined), worst(nose_wings), median(outline),
      worst(outline));
  EXPECT_LT(worst(mapped), 1e-3);
  EXPECT_LT(worst(combined), 5.0);
  EXPECT_LT(worst(nose_wings), 9.0);
  EXPECT_LT(median(outline), 1.0);
  EXPECT_LT(worst(outline), 9.0);
}

// The mesh's silhouette in the image: the edges between a triangle facing the camera and one
// facing away, and the mesh's own border, as image segments.
std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> silhouette_edges(
    const Eigen::VectorXf& shape, const std::vector<Triangle>& triangles,
    const tools::GroundTruth& truth) {
  const Eigen::Matrix4d pose = truth.pose.cast<double>();
  const auto camera_point = [&](int v) {
    return Eigen::Vector3d(pose.topLeftCorner<3, 3>() * shape.segment<3>(3 * v).cast<double>() +
                           pose.topRightCorner<3, 1>());
  };
  std::map<std::pair<int, int>, std::vector<bool>> facings;
  for (const Triangle& t : triangles) {
    const Eigen::Vector3d a = camera_point(t[0]);
    const Eigen::Vector3d normal = (camera_point(t[1]) - a).cross(camera_point(t[2]) - a);
    const bool facing = normal.dot(a) < 0.0;  // the camera sits at the origin
    for (int k = 0; k < 3; ++k) {
      const int p = t[k];
      const int q = t[(k + 1) % 3];
      facings[{std::min(p, q), std::max(p, q)}].push_back(facing);
    }
  }
  std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> edges;
  for (const auto& [edge, sides] : facings) {
    const bool border = sides.size() == 1;
    if (border || std::find(sides.begin(), sides.end(), !sides.front()) != sides.end()) {
      edges.push_back({tools::project_to_image(truth.camera, camera_point(edge.first)),
                       tools::project_to_image(truth.camera, camera_point(edge.second))});
    }
  }
  return edges;
}

double distance_to_segments(const Eigen::Vector2d& point,
                            const std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>>& edges) {
  double nearest = 1e300;
  for (const auto& [a, b] : edges) {
    const Eigen::Vector2d ab = b - a;
    const double t = std::clamp((point - a).dot(ab) / std::max(ab.squaredNorm(), 1e-30), 0.0, 1.0);
    nearest = std::min(nearest, (a + t * ab - point).norm());
  }
  return nearest;
}

// The constructed lid and nose-wing points sit on the face where their rules put them, judged
// from the 68 points alone: each lid point near its own lid (the polyline through the corners
// and that lid's two ibug points) and in its place between the corners; each nose wing beyond
// its nostril, away from the nose's middle (ibug 34), by half the nostril-to-middle distance. A
// rule that reads a wrong neighbour fails here whatever the table and its documentation say.
TEST(SfmLandmarks, ConstructedLidAndWingPointsSitWhereTheirRulesPutThem) {
  struct Eye {
    int first_landmark;  // the corner at the eye's smaller x; 5 upper, the other corner, 5 lower
    int first_corner, upper_a, upper_b, second_corner, lower_a, lower_b;  // ibug points
  };
  const Eye eyes[] = {{kEyeLandmarks.first, 37, 38, 39, 40, 41, 42},
                      {kEyeLandmarks.first + 12, 43, 44, 45, 46, 47, 48}};
  const struct {
    int landmark;
    int nostril;
  } wings[] = {{kNoseLandmarks.first + 5, 32}, {kNoseLandmarks.first + 11, 36}};
  for (const double yaw : {-30.0, 0.0, 30.0}) {
    SCOPED_TRACE("yaw " + std::to_string(yaw));
    const tools::GroundTruth truth = truth_at(yaw, 0.0, 0);
    const tools::IbugMesh face = sfm_ibug_mesh(tools::true_mesh(*sfm_model(), truth));
    const tools::Ibug68Points points = tools::project_ibug68(face, truth.pose, truth.camera);
    const auto landmarks = tools::landmarks_from_ibug68(points);
    const auto ibug = [&](int point) { return points[point - 1].cast<double>().eval(); };
    const auto at = [&](int landmark) { return landmarks[landmark].cast<double>().eval(); };
    for (const Eye& eye : eyes) {
      const Eigen::Vector2d corner_a = ibug(eye.first_corner);
      const Eigen::Vector2d corner_b = ibug(eye.second_corner);
      const Eigen::Vector2d axis = corner_b - corner_a;
      const double width = axis.norm();
      const std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> upper = {
          {corner_a, ibug(eye.upper_a)},
          {ibug(eye.upper_a), ibug(eye.upper_b)},
          {ibug(eye.upper_b), corner_b}};
      const std::vector<std::pair<Eigen::Vector2d, Eigen::Vector2d>> lower = {
          {corner_b, ibug(eye.lower_a)},
          {ibug(eye.lower_a), ibug(eye.lower_b)},
          {ibug(eye.lower_b), corner_a}};
      // Along the eye from corner to corner: the upper lid's points in order, the lower lid's
      // in the reverse order, each strictly between the corners; each near its own lid.
      double previous_upper = 0.0;
      double previous_lower = 1.0;
      for (int k = 1; k <= 5; ++k) {
        SCOPED_TRACE("lid point " + std::to_string(k));
        const Eigen::Vector2d upper_point = at(eye.first_landmark + k);
        const Eigen::Vector2d lower_point = at(eye.first_landmark + 6 + k);
        const double upper_along = (upper_point - corner_a).dot(axis) / (width * width);
        const double lower_along = (lower_point - corner_a).dot(axis) / (width * width);
        EXPECT_GT(upper_along, previous_upper);
        EXPECT_LT(lower_along, previous_lower);
        previous_upper = upper_along;
        previous_lower = lower_along;
        const double upper_to_own = distance_to_segments(upper_point, upper);
        const double lower_to_own = distance_to_segments(lower_point, lower);
        // Measured on the SFM: at most 0.063 of the width from its own lid, at least 0.12 from
        // the other.
        EXPECT_LT(upper_to_own, 0.08 * width);
        EXPECT_LT(lower_to_own, 0.08 * width);
      }
      EXPECT_LT(previous_upper, 1.0);
      EXPECT_GT(previous_lower, 0.0);
    }
    for (const auto& wing : wings) {
      const Eigen::Vector2d outward = ibug(wing.nostril) - ibug(34);
      EXPECT_LT((at(wing.landmark) - ibug(wing.nostril) - 0.5 * outward).norm(),
                0.1 * outward.norm())
          << "nose wing beside ibug " << wing.nostril;
    }
  }
}

// The outline candidates are dense enough: under every turn and tilt the fit meets, the candidate
// the contour rule picks is the outermost point of its band to a small fraction of a pixel (the
// band sampled every 0.1 mm). Under a turn alone it lies on the mesh's silhouette in the image,
// within a pixel. A tilt moves the silhouette off the outermost point of a horizontal band (on a
// sphere the band's outermost point is on the silhouette only at the height of the centre), by up
// to about 5 px of a 300-px face here: that is the contour rule's own limit, not the candidates'.
TEST(SfmLandmarks, OutlineCandidatesReachTheSilhouette) {
  const tools::IbugMesh mesh = sfm_ibug_mesh(sfm_model()->mean_shape);
  std::vector<double> band_gaps;
  std::vector<double> turned_distances;
  std::vector<double> tilted_distances;
  for (int yaw = -45; yaw <= 45; yaw += 15) {
    for (int pitch = -20; pitch <= 20; pitch += 20) {
      const tools::GroundTruth truth = truth_at(yaw, pitch, 0);
      const auto bindings = tools::true_landmark_bindings(sfm_model(), truth);
      const auto edges = silhouette_edges(mesh.shape, mesh.triangles, truth);
      const Eigen::Matrix4d pose = truth.pose.cast<double>();
      const auto image_of = [&](const SurfacePoint& point) {
        return tools::project_to_image(
            truth.camera,
            pose.topLeftCorner<3, 3>() * tools::surface_point_position(mesh.shape, point) +
                pose.topRightCorner<3, 1>());
      };
      for (int landmark = kContourLandmarks.first; landmark <= kContourLandmarks.last; ++landmark) {
        const tools::LandmarkConstruction& rule = tools::ibug68_constructions()[landmark];
        const double sign = rule.side == tools::OutlineSide::right ? -1.0 : 1.0;
        const Eigen::Vector2d outward = sign * Eigen::Vector2d(pose(0, 0), pose(1, 0));
        double outermost = -1e300;
        for (const SurfacePoint& point :
             tools::outline_band(mesh, rule.side, rule.outline_fraction, 0.1)) {
          outermost = std::max(outermost, outward.dot(image_of(point)));
        }
        const Eigen::Vector2d chosen = image_of(bindings[landmark]);
        band_gaps.push_back(outermost - outward.dot(chosen));
        (pitch == 0 ? turned_distances : tilted_distances)
            .push_back(distance_to_segments(chosen, edges));
      }
    }
  }
  std::printf(
      "[ measured ] outline candidates: worst %.3f px inside their band's outermost point; "
      "distance to the silhouette, turned: median %.2f, worst %.2f px; turned and tilted by 20 "
      "degrees: median %.2f, worst %.2f px\n",
      worst(band_gaps), median(turned_distances), worst(turned_distances), median(tilted_distances),
      worst(tilted_distances));
  EXPECT_LT(worst(band_gaps), 0.5);
  EXPECT_LT(worst(turned_distances), 1.0);
  EXPECT_LT(worst(tilted_distances), 6.0);
}

}  // namespace
}  // namespace facefit::testing
