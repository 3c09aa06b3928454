/*
 * Turns a GroundTruth into the FitFrame a fitter would receive, with the answer known in advance.
 * The model is checked, the whole true mesh is built, and the landmarks are bound and positioned
 * on it under the true pose and camera. Each landmark is then moved into camera space, projected,
 * given optional noise and written to its frame point, while the remaining fields get fillers.
 * Equal inputs and noise seed give an equal frame, because the random generator is created afresh
 * on each call.
 */
#include "synthesis/frame_synthesiser.h"

#include <algorithm>
#include <stdexcept>

#include "geometry/contour_selection.h"
#include "geometry/landmark_evaluation.h"
#include "model/camera.h"
#include "model/covered_mesh.h"
#include "model/model_contract.h"
#include "synthesis/seeded_random.h"

namespace facefit::tools {
namespace {

struct TrueLandmarks {
  LandmarkBindings bindings;
  LandmarkPositions positions;  // model space, on the true mesh
};

TrueLandmarks place_true_landmarks(const std::shared_ptr<const FaceModel>& model,
                                   const GroundTruth& truth) {
  if (const auto violation = model_contract_violation(*model)) {
    throw std::invalid_argument("the model cannot be fitted: " + *violation);
  }
  // The whole true mesh, so the library's contour rule and surface points place the landmarks on
  // it exactly as a fitter holding that mesh would.
  const CoveredVertices whole = cover_vertices(*model, MeshCoverage::whole_mesh);
  const Eigen::VectorXf vertices = true_mesh(*model, truth);
  const CurrentMesh mesh{whole, vertices};
  TrueLandmarks landmarks;
  landmarks.bindings =
      bindings_under_pose(*model, mesh, truth.pose, make_camera_matrix(truth.camera));
  landmarks.positions = landmark_positions(mesh, landmarks.bindings);
  return landmarks;
}

Eigen::Vector3d to_camera_space(const PoseMatrix& pose, const Eigen::Vector3f& model_point) {
  const Eigen::Matrix4d pose_d = pose.cast<double>();
  return pose_d.topLeftCorner<3, 3>() * model_point.cast<double>() + pose_d.topRightCorner<3, 1>();
}

// One counter runs through all three arrays, so the loop order decides which filler each field
// gets: the last pose float holds -1015 and the first identity coefficient -1016.
void fill_outputs(FitFrame& frame) {
  int index = 0;
  for (float& value : frame.pose) {
    value = output_filler(index++);
  }
  for (float& value : frame.identity_coeffs) {
    value = output_filler(index++);
  }
  for (float& value : frame.expression_coeffs) {
    value = output_filler(index++);
  }
}

// Points are stored as interleaved x, y pairs, so point 5 occupies entries 10 and 11.
void set_point(FitFrame& frame, int point, const Eigen::Vector2f& value) {
  frame.points[2 * point] = value.x();
  frame.points[2 * point + 1] = value.y();
}

}  // namespace

LandmarkBindings true_landmark_bindings(const std::shared_ptr<const FaceModel>& model,
                                        const GroundTruth& truth) {
  return place_true_landmarks(model, truth).bindings;
}

Eigen::Vector2d project_to_image(const CameraIntrinsics& camera, const Eigen::Vector3d& point) {
  // The pinhole branch below divides by z, so it needs a point with non-zero depth; this branch
  // ignores z entirely.
  if (is_scaled_orthographic(camera)) {
    return {camera.fx * point.x(), camera.fy * point.y()};
  }
  return {camera.cx + camera.fx * point.x() / point.z(),
          camera.cy + camera.fy * point.y() / point.z()};
}

Eigen::Vector2f unused_point_filler(int point) {
  // Floats represent integers of this size exactly, so each point keeps its own value: point 7
  // gives (-3000007, 3000007).
  const auto offset = static_cast<float>(point);
  return {-3.0e6f - offset, 3.0e6f + offset};
}

float output_filler(int output_index) {
  return -(1000.0f + static_cast<float>(output_index));
}

FitFrame synthesise_frame(const std::shared_ptr<const FaceModel>& model, const GroundTruth& truth,
                          const PixelNoise& noise) {
  const TrueLandmarks landmarks = place_true_landmarks(model, truth);
  FitFrame frame{};
  frame.reserved0 = kReservedFiller0;
  frame.reserved1 = kReservedFiller1;
  frame.fx = truth.camera.fx;
  frame.fy = truth.camera.fy;
  frame.cx = truth.camera.cx;
  frame.cy = truth.camera.cy;
  for (const int point : kUnusedFramePoints) {
    set_point(frame, point, unused_point_filler(point));
  }
  SeededRandom random(noise.seed);
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    Eigen::Vector2d image =
        project_to_image(truth.camera, to_camera_space(truth.pose, landmarks.positions[landmark]));
    // With zero sigma nothing is drawn. Otherwise x is drawn before y, in landmark order, so two
    // frames with the same seed share one noise pattern scaled by their sigmas.
    if (noise.sigma_px > 0.0) {
      image.x() += noise.sigma_px * random.standard_normal();
      image.y() += noise.sigma_px * random.standard_normal();
    }
    set_point(frame, frame_point_of_landmark(landmark), image.cast<float>());
  }
  fill_outputs(frame);
  return frame;
}

}  // namespace facefit::tools
