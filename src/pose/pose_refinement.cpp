/*
 * Refines a head pose by a few Gauss-Newton steps on the weighted pixel errors of the landmarks.
 * Each pass linearises the projection at the current pose, solves the 6×6 normal equations for
 * three rotation angles and three translations, and composes that step onto the pose from the
 * left. The Jacobian's column order and the update must agree on this parametrisation, so a change
 * to one needs the same change in the other.
 */
#include "pose/pose_refinement.h"

#include <array>
#include <cassert>
#include <cmath>

#include "geometry/projection.h"
#include "model/normal_equations.h"

namespace facefit {
namespace {

constexpr int kMaxPoseSteps = 5;
// A step this small in rotation (radians) and in translation (model units) ends the refinement.
constexpr float kRotationStepTolerance = 0.001f;
constexpr float kTranslationStepTolerance = 0.01f;

using PoseNormalMatrix = Eigen::Matrix<float, 6, 6>;

// ΔR = Rx(ωx)·Ry(ωy)·Rz(ωz), right-handed rotations about the camera axes.
Eigen::Matrix3f incremental_rotation(const PoseStep& step) {
  std::array<float, 3> sine;
  std::array<float, 3> cosine;
  for (int axis = 0; axis < 3; ++axis) {
    sincosf(step[axis], &sine[axis], &cosine[axis]);
  }
  Eigen::Matrix3f rx;
  rx << 1.0f, 0.0f, 0.0f, 0.0f, cosine[0], -sine[0], 0.0f, sine[0], cosine[0];
  Eigen::Matrix3f ry;
  ry << cosine[1], 0.0f, sine[1], 0.0f, 1.0f, 0.0f, -sine[1], 0.0f, cosine[1];
  Eigen::Matrix3f rz;
  rz << cosine[2], -sine[2], 0.0f, sine[2], cosine[2], 0.0f, 0.0f, 0.0f, 1.0f;
  const Eigen::Matrix3f rxy = rx * ry;
  return rxy * rz;
}

}  // namespace

// Compares the lengths of the two halves, not their components, and both must be below tolerance:
// angles of 0.0006 on all three axes give about 0.00104, so the refinement goes on.
bool pose_step_is_negligible(const PoseStep& step) {
  const float rotation = std::sqrt((step[0] * step[0] + step[1] * step[1]) + step[2] * step[2]);
  const float translation = std::sqrt((step[3] * step[3] + step[4] * step[4]) + step[5] * step[5]);
  return rotation < kRotationStepTolerance && translation < kTranslationStepTolerance;
}

// R ← ΔR·R and t ← ΔR·t + Δt, each entry summed left to right over the four rows of pose.
void apply_pose_step(const PoseStep& step, PoseMatrix& pose) {
  Eigen::Matrix<float, 3, 4> increment;
  increment.leftCols<3>() = incremental_rotation(step);
  increment.col(3) = step.tail<3>();
  // Built aside because each new entry reads the old rows 0 to 2 of its column; writing into pose
  // directly would mix updated and old values. The bottom row of pose is never written.
  Eigen::Matrix<float, 3, 4> top_rows;
  for (int column = 0; column < 4; ++column) {
    for (int row = 0; row < 3; ++row) {
      top_rows(row, column) =
          ((increment(row, 0) * pose(0, column) + increment(row, 1) * pose(1, column)) +
           increment(row, 2) * pose(2, column)) +
          increment(row, 3) * pose(3, column);
    }
  }
  pose.topRows<3>() = top_rows;
}

void assemble_pose_system(const PoseProblem& problem, const PoseMatrix& pose,
                          PoseJacobian& jacobian, PoseResiduals& residuals) {
  const CameraIntrinsics& camera = problem.camera;
  const ProjectionMatrix projection = make_projection_matrix(make_camera_matrix(camera), pose);
  for (int i = 0; i < kLandmarkCount; ++i) {
    const Eigen::Vector3f& position = problem.model_points[i];
    const Eigen::Vector2f image = project_point(projection, position);
    // The factor scales residual and Jacobian rows alike, so a landmark's squared error counts
    // with the factor squared, and a zero confidence removes a landmark whose projection is
    // finite.
    const float factor = problem.confidence[i] * problem.landmark_weights[i];
    residuals[2 * i] = (image.x() - problem.observed(0, i)) * factor;
    residuals[2 * i + 1] = (image.y() - problem.observed(1, i)) * factor;

    const Eigen::Vector3f point = camera_space_point(pose, position);
    const float x = point.x();
    const float y = point.y();
    const float z = point.z();
    // a and b are the pixel change per unit of camera x and y, c and e per unit of depth. With fx
    // = 1000, x = 50, z = 500 and factor 1, a is 2 and c is -0.2.
    const float a = (camera.fx / z) * factor;
    const float b = (camera.fy / z) * factor;
    const float c = ((camera.fx * (-x / z)) / z) * factor;
    const float e = ((camera.fy * (-y / z)) / z) * factor;
    // Columns are ωx, ωy, ωz, then the translation. A small rotation moves the point by ω × (x, y,
    // z), which the chain rule turns into the first three entries.
    jacobian.row(2 * i) << c * y, a * z - c * x, -a * y, a, 0.0f, c;
    jacobian.row(2 * i + 1) << e * y - b * z, -e * x, b * x, 0.0f, b, e;
  }
}

PoseMatrix refined_pose(const PoseProblem& problem, const PoseMatrix& start) {
  const float lambda = problem.squared_face_scale / static_cast<float>(kLandmarkCount);
  PoseMatrix pose = start;
  PoseJacobian jacobian;
  PoseResiduals residuals;
  for (int iteration = 0; iteration < kMaxPoseSteps; ++iteration) {
    assemble_pose_system(problem, pose, jacobian, residuals);
    const PoseNormalMatrix normal_matrix = lambda * (jacobian.transpose() * jacobian);
    assert(is_symmetric_to_rounding(normal_matrix));
    const PoseStep gradient = lambda * (jacobian.transpose() * residuals);
    const PoseStep step = gauss_newton_step(normal_matrix, gradient);
    // A negligible step is dropped rather than applied, so the pose returned is the one it was
    // computed from.
    if (pose_step_is_negligible(step)) {
      break;
    }
    apply_pose_step(step, pose);
  }
  return pose;
}

}  // namespace facefit
