#pragma once

#include <Eigen/Core>

#include "model/camera.h"
#include "model/landmark_arrays.h"
#include "model/landmark_layout.h"
#include "model/pose_matrix.h"

namespace facefit {

// (ωx, ωy, ωz, tx, ty, tz): rotation angles in radians about the camera axes, then the
// translation increment in model units.
using PoseStep = Eigen::Matrix<float, 6, 1>;
using PoseJacobian = Eigen::Matrix<float, 2 * kLandmarkCount, 6>;
using PoseResiduals = Eigen::Matrix<float, 2 * kLandmarkCount, 1>;

// What the pose refinement reads: the frame's camera, the 117 landmarks on the (fixed) current
// mesh, their observed pixels, how far each observation is trusted (0..1), the fitting weights
// and the landmark term scale.
struct PoseProblem {
  CameraIntrinsics camera;
  LandmarkPositions model_points;
  ObservedLandmarks observed;
  LandmarkVector confidence;
  LandmarkVector landmark_weights;
  float squared_face_scale;
};

// The weighted residuals r and their Jacobian J with respect to a pose step at `pose`. With
// F_i = confidence[i]·landmark_weights[i], rows 2i and 2i+1 hold landmark i:
// r = (π(pose·p_i) − o_i)·F_i with the projection of the camera matrix (undivided where its depth
// is 0), and J = F_i·D_i·[−[X]× | I], D_i the derivative of the perspective projection at the
// camera-space point X = R·p_i + t, also for the scaled-orthographic camera. The depth of every
// landmark must be non-zero.
void assemble_pose_system(const PoseProblem& problem, const PoseMatrix& pose,
                          PoseJacobian& jacobian, PoseResiduals& residuals);

// Gauss-Newton on E(δ) = λ·Σ F_i²·‖π(T(δ)·pose·p_i) − o_i‖², λ = squared_face_scale / 117, over
// three rotation angles and three translation increments applied on the camera side: at most
// five steps from `start`, ending early at a negligible step (which is not applied).
PoseMatrix refined_pose(const PoseProblem& problem, const PoseMatrix& start);

// The refinement stops, without applying the step, once it rotates by less than 0.001 rad and
// moves by less than 0.01 model units (both strictly).
bool pose_step_is_negligible(const PoseStep& step);

// Composes the step on the camera side: the top three rows of pose become those of T × pose with
// T = [Rx(ωx)·Ry(ωy)·Rz(ωz) (tx, ty, tz); 0 0 0 1]. The bottom row of pose is left as it is.
void apply_pose_step(const PoseStep& step, PoseMatrix& pose);

}  // namespace facefit
