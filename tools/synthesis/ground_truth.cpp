/*
 * Draws or assembles the known answer behind a synthetic frame: shape coefficients, head pose,
 * camera and image size. For a random truth the shape is drawn first and its mesh built once;
 * rotations, cameras and positions are then redrawn until every possible landmark projects inside
 * the image. One seeded generator feeds all of these steps in sequence, so adding, removing or
 * reordering a draw changes the results for existing seeds. The mesh builder depends only on the
 * model and the coefficients, which is why it can run before a pose exists.
 */
#include "synthesis/ground_truth.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "geometry/shape_composition.h"
#include "model/landmark_layout.h"
#include "model/model_contract.h"
#include "synthesis/seeded_random.h"

namespace facefit::tools {
namespace {

// Enough draws that even a face filling most of the image finds a place; a few succeed in the
// worst case of the default ranges (fx = 1500 at 40 cm), most in the typical one.
constexpr int kMaxPoseDraws = 2000;
// Landmarks and candidates keep this fraction of the smaller image side from the image border.
constexpr double kImageMargin = 0.02;

// The mesh is a flat vector of x, y, z triples, so vertex 4 starts at entry 12. The weights u and
// v belong to i0 and i1, and i2 takes the rest: u = 0.2 and v = 0.3 leave 0.5 for it.
Eigen::Vector3d point_on_mesh(const Eigen::VectorXf& mesh, const SurfacePoint& point) {
  const auto vertex = [&mesh](std::int32_t index) {
    return Eigen::Vector3d(mesh.segment<3>(3 * static_cast<Eigen::Index>(index)).cast<double>());
  };
  const double u = point.u;
  const double v = point.v;
  return u * vertex(point.i0) + v * vertex(point.i1) + ((1.0 - u) - v) * vertex(point.i2);
}

// Every point that may become a landmark: the inner landmarks and all contour candidates.
std::vector<Eigen::Vector3d> landmark_candidate_points(const FaceModel& model,
                                                       const Eigen::VectorXf& mesh) {
  // Inner landmarks must come first, because inner_landmark_centroid averages the leading
  // kInnerLandmarkCount entries.
  std::vector<Eigen::Vector3d> points;
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    points.push_back(point_on_mesh(mesh, model.fixed_bindings[inner]));
  }
  for (int list = 0; list < kContourLandmarkCount; ++list) {
    for (const SurfacePoint& candidate : model.contour_candidates[list]) {
      points.push_back(point_on_mesh(mesh, candidate));
    }
  }
  return points;
}

// Contour candidates further along the list are left out, so the centroid does not depend on how
// many there are.
Eigen::Vector3d inner_landmark_centroid(const std::vector<Eigen::Vector3d>& points) {
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    sum += points[inner];
  }
  return sum / kInnerLandmarkCount;
}

Eigen::VectorXf random_identity(const FaceModel& model, const GroundTruthOptions& options,
                                SeededRandom& random) {
  Eigen::VectorXf coeffs(model.identity_basis.cols());
  for (Eigen::Index i = 0; i < coeffs.size(); ++i) {
    // Values beyond the limit are clamped, not redrawn, so each coefficient takes exactly one
    // normal sample whatever the clip is. With a clip of 2, a sample of 2.7 becomes 2.
    coeffs[i] = static_cast<float>(
        std::clamp(random.standard_normal(), -options.identity_clip, options.identity_clip));
  }
  return coeffs;
}

Eigen::VectorXf random_expression(const FaceModel& model, const GroundTruthOptions& options,
                                  SeededRandom& random) {
  Eigen::VectorXf coeffs(model.expression_basis.cols());
  for (Eigen::Index i = 0; i < coeffs.size(); ++i) {
    // An inactive coefficient is exactly zero, while an active one is at least 0.1, so expressions
    // are either absent or clearly present.
    const bool active = random.uniform() < options.expression_probability;
    const double value = random.uniform(0.1, 1.0);  // drawn either way: one draw per coefficient
    coeffs[i] = active ? static_cast<float>(value) : 0.0f;
  }
  return coeffs;
}

struct PlacedCamera {
  HeadPose head_pose;
  CameraIntrinsics camera;
};

// One draw of the rotation, the camera and the face's position: the inner-landmark centroid lands
// on image point (u, v) at the drawn depth (1 model unit for the scaled-orthographic camera).
PlacedCamera draw_placement(const Eigen::Vector3d& centroid, const GroundTruthOptions& options,
                            SeededRandom& random) {
  PlacedCamera placed;
  HeadPose& head = placed.head_pose;
  // The angles are drawn before the camera and the position, and both camera branches then consume
  // three more values: scale or focal length first, and the image point last.
  head.yaw_degrees = random.uniform(-options.max_yaw_degrees, options.max_yaw_degrees);
  head.pitch_degrees = random.uniform(-options.max_pitch_degrees, options.max_pitch_degrees);
  head.roll_degrees = random.uniform(-options.max_roll_degrees, options.max_roll_degrees);
  const Eigen::Vector3d turned_centroid =
      head_rotation(head.yaw_degrees, head.pitch_degrees, head.roll_degrees) * centroid;
  const double width = options.image_width;
  const double height = options.image_height;
  Eigen::Vector3d centroid_in_camera;
  if (options.scaled_orthographic) {
    const auto scale = static_cast<float>(
        random.uniform(options.min_pixels_per_unit, options.max_pixels_per_unit));
    // The principal point is zero in this mode, so u and v are measured from the image centre: a
    // 640 pixel width gives u between -320 and 320. inside_image adds the half size back before
    // testing the borders.
    placed.camera = {scale, scale, 0.0f, 0.0f};
    const double u = random.uniform(-width / 2, width / 2);
    const double v = random.uniform(-height / 2, height / 2);
    centroid_in_camera = {u / scale, v / scale, 1.0};
  } else {
    // The focal length is rounded to float before it is used below, so the position is computed
    // with the same value the camera stores.
    const auto focal =
        static_cast<float>(random.uniform(options.min_focal_length, options.max_focal_length));
    placed.camera = {focal, focal, static_cast<float>(width / 2), static_cast<float>(height / 2)};
    const double depth = random.uniform(options.min_distance, options.max_distance);
    const double u = random.uniform(0.0, width);
    const double v = random.uniform(0.0, height);
    // This inverts the pinhole projection. With width 640, u = 480, focal length 800 and depth 50,
    // x is 50 * 160 / 800 = 10, which projects back to 320 + 800 * 10 / 50 = 480.
    centroid_in_camera = {depth * (u - width / 2) / focal, depth * (v - height / 2) / focal, depth};
  }
  // Rotation acts about the model origin, not the centroid, so the rotated centroid is subtracted
  // to make R * centroid + t land on the drawn position.
  head.translation = centroid_in_camera - turned_centroid;
  return placed;
}

// A single point outside rejects the whole placement. Contour candidates are tested too, since
// which of them become landmarks depends on the pose.
bool inside_image(const std::vector<Eigen::Vector3d>& points, const PlacedCamera& placed,
                  const GroundTruthOptions& options) {
  const HeadPose& head = placed.head_pose;
  const Eigen::Matrix3d rotation =
      head_rotation(head.yaw_degrees, head.pitch_degrees, head.roll_degrees);
  const CameraIntrinsics& camera = placed.camera;
  const double margin = kImageMargin * std::min(options.image_width, options.image_height);
  for (const Eigen::Vector3d& point : points) {
    const Eigen::Vector3d camera_point = rotation * point + head.translation;
    double u = 0.0;
    double v = 0.0;
    if (options.scaled_orthographic) {
      u = camera.fx * camera_point.x() + options.image_width / 2.0;
      v = camera.fy * camera_point.y() + options.image_height / 2.0;
    } else {
      // Points must lie more than one model unit in front of the camera, which keeps the division
      // below well away from zero. The negated form also rejects NaN.
      if (!(camera_point.z() > 1.0)) {
        return false;
      }
      u = camera.cx + camera.fx * camera_point.x() / camera_point.z();
      v = camera.cy + camera.fy * camera_point.y() / camera_point.z();
    }
    // For a 640x480 image the margin is 9.6 pixels, so u must lie in 9.6 to 630.4 and v in 9.6 to
    // 470.4, limits included. NaN fails here as well.
    if (!(u >= margin && u <= options.image_width - margin && v >= margin &&
          v <= options.image_height - margin)) {
      return false;
    }
  }
  return true;
}

// Sizes must match exactly, as each coefficient pairs with one basis column.
void check_fits_model(const FaceModel& model, const GroundTruth& truth) {
  if (truth.identity_coeffs.size() != model.identity_basis.cols() ||
      truth.expression_coeffs.size() != model.expression_basis.cols()) {
    throw std::invalid_argument("ground truth has " + std::to_string(truth.identity_coeffs.size()) +
                                " identity and " + std::to_string(truth.expression_coeffs.size()) +
                                " expression coefficients, the model " +
                                std::to_string(model.identity_basis.cols()) + " and " +
                                std::to_string(model.expression_basis.cols()));
  }
}

}  // namespace

// The zero vectors take their lengths from the model, so the result passes check_fits_model. The
// pose and camera are taken as given, with no test that the face falls inside the image.
GroundTruth neutral_ground_truth(const FaceModel& model, const HeadPose& head_pose,
                                 const CameraIntrinsics& camera, std::int32_t image_width,
                                 std::int32_t image_height) {
  GroundTruth truth;
  truth.pose = pose_from_head_pose(head_pose);
  truth.identity_coeffs = Eigen::VectorXf::Zero(model.identity_basis.cols());
  truth.expression_coeffs = Eigen::VectorXf::Zero(model.expression_basis.cols());
  truth.camera = camera;
  truth.image_width = image_width;
  truth.image_height = image_height;
  return truth;
}

GroundTruth random_ground_truth(const FaceModel& model, std::uint32_t seed,
                                const GroundTruthOptions& options) {
  if (const auto violation = model_contract_violation(model)) {
    throw std::invalid_argument("the model cannot be fitted: " + *violation);
  }
  SeededRandom random(seed);
  GroundTruth truth;
  truth.image_width = options.image_width;
  truth.image_height = options.image_height;
  truth.identity_coeffs = random_identity(model, options, random);
  truth.expression_coeffs = random_expression(model, options, random);
  // The supplied expression replaces the random one only after its draws have been consumed, so a
  // seed yields the same identity and the same sequence of placements with or without it. A vector
  // of the wrong length throws here.
  if (options.expression_coeffs) {
    truth.expression_coeffs = *options.expression_coeffs;
    check_fits_model(model, truth);
  }
  const std::vector<Eigen::Vector3d> points =
      landmark_candidate_points(model, true_mesh(model, truth));
  const Eigen::Vector3d centroid = inner_landmark_centroid(points);
  // Shape, points and centroid stay fixed across attempts; only the placement is redrawn, and the
  // first one that fits is returned.
  for (int draw = 0; draw < kMaxPoseDraws; ++draw) {
    const PlacedCamera placed = draw_placement(centroid, options, random);
    if (inside_image(points, placed, options)) {
      truth.pose = pose_from_head_pose(placed.head_pose);
      truth.camera = placed.camera;
      return truth;
    }
  }
  throw std::runtime_error("no pose among " + std::to_string(kMaxPoseDraws) +
                           " draws keeps the face inside a " + std::to_string(options.image_width) +
                           "x" + std::to_string(options.image_height) + " image");
}

Eigen::VectorXf true_mesh(const FaceModel& model, const GroundTruth& truth) {
  // The check comes before composition so that a mismatch raises a readable error. The identity
  // offsets are applied to the mean shape first, and the expression offsets to that result.
  check_fits_model(model, truth);
  return compose_shape(compose_shape(model.mean_shape, model.identity_basis, truth.identity_coeffs),
                       model.expression_basis, truth.expression_coeffs);
}

}  // namespace facefit::tools
