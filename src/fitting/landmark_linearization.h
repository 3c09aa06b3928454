#pragma once

#include <array>

#include <Eigen/Core>

#include "geometry/projection.h"
#include "model/camera.h"
#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"
#include "model/landmark_layout.h"
#include "model/pose_matrix.h"

namespace facefit {

using ProjectionJacobian = Eigen::Matrix<float, 2, 3>;

// The 117 landmarks of the current mesh and the camera of the frame, frozen at the start of one
// coefficient step: everything that the identity and the expression steps share.
struct LandmarkLinearization {
  // The landmarks at `positions` (model space, on the current mesh) seen by the frame's camera
  // under `pose`; `squared_face_scale` is the landmark term scale q.
  LandmarkLinearization(const CameraIntrinsics& camera, const PoseMatrix& pose,
                        float squared_face_scale, const LandmarkPositions& positions);

  // Image point π_W of landmark W (pixels); undivided where the projected depth is 0.
  Eigen::Vector2f project(int landmark) const;

  // Derivative of the perspective projection with respect to the camera-space point of landmark
  // W, used for every camera, also the scaled-orthographic one.
  ProjectionJacobian projection_jacobian(int landmark) const;

  float q;  // landmark term scale, (255 / face_size)²
  CameraMatrix K;
  ProjectionMatrix P;
  Eigen::Matrix3f R;
  Eigen::Vector3f t;
  Eigen::Matrix<float, 3, kLandmarkCount> L;  // model-space landmark positions
  float fx;
  float fy;
};

// (s·J)·R: the weight scales the projection derivative first, then the rotation carries it to
// model space. Each entry is summed left to right.
ProjectionJacobian weighted_rotated_jacobian(float row_weight, const ProjectionJacobian& jacobian,
                                             const Eigen::Matrix3f& rotation);

using LandmarkJacobians = std::array<ProjectionJacobian, kLandmarkCount>;
using CoveredBindings = std::array<SurfacePoint, kLandmarkCount>;  // covered-vertex indices

// What both coefficient steps read besides their weights and regularisation: the linearised
// landmarks, their observed pixels and their bindings in covered-vertex indices.
struct CoefficientProblem {
  LandmarkLinearization linearization;
  ObservedLandmarks observed;
  CoveredBindings bindings;
};

// The problem at the current mesh, pose and camera.
CoefficientProblem coefficient_problem(const CameraIntrinsics& camera, const PoseMatrix& pose,
                                       float squared_face_scale, const CurrentMesh& mesh,
                                       const LandmarkBindings& bindings,
                                       const ObservedLandmarks& observed);

// The design matrix of the landmark rows: rows 2W and 2W + 1 are G_W·M_W, where M_W (3 x n) is
// the derivative of binding W's position with respect to the coefficients, the barycentric mix
// (u·B[3·i0 + c] + v·B[3·i1 + c]) + γ·B[3·i2 + c] of its vertices' rows of the basis, with
// γ = (1 − u) − v in float. The basis is read row by row (each vertex's three rows are one run of
// memory) and M is never stored.
void write_landmark_rows(const LandmarkJacobians& g, const CoveredBindings& points,
                         const VertexMajorBasis& basis, Eigen::MatrixXf& design);

// The rows of a landmark pair: (Ga·Ma − Gb·Mb)·s, both products formed before the difference.
void write_pair_rows(const ProjectionJacobian& ga, const SurfacePoint& a,
                     const ProjectionJacobian& gb, const SurfacePoint& b, float pair_weight,
                     const VertexMajorBasis& basis, Eigen::Index first_row,
                     Eigen::MatrixXf& design);

// H ← H + c·AᵀA on the lower triangle (all the LDLT reads), then g ← g + c·Aᵀr.
void accumulate_rows(const Eigen::MatrixXf& design, const Eigen::VectorXf& residual, float scale,
                     Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient);

// Moves the coefficients and the mesh by a step: vertices += basis·δ, then coefficients += δ,
// which keeps vertices equal to mean + bases × coefficients.
void apply_coefficient_step(const Eigen::VectorXf& step, const Eigen::MatrixXf& basis,
                            Eigen::VectorXf& coefficients, Eigen::VectorXf& vertices);

}  // namespace facefit
