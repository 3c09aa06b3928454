#pragma once

#include <Eigen/Core>

#include "geometry/projection.h"
#include "model/expression_fitter.h"

namespace facefit {

// The 117 landmarks of the current mesh and the camera of the frame, frozen at the start of one
// coefficient step: everything that the identity and the expression steps share.
struct LandmarkLinearization {
  explicit LandmarkLinearization(const ExpressionFitter& fitter);

  // Image point π_W of landmark W (pixels); undivided where the projected depth is 0.
  Eigen::Vector2f project(int landmark) const;

  // Derivative of the perspective projection with respect to the camera-space point of landmark
  // W, used for every camera, also the scaled-orthographic one.
  Eigen::MatrixXf projection_jacobian(int landmark) const;

  float q;  // landmark term scale, (255 / face_size)²
  Eigen::Matrix3f K;
  ProjectionMatrix P;
  Eigen::Matrix3f R;
  Eigen::Vector3f t;
  Eigen::Matrix<float, 3, kLandmarkCount> L;  // model-space landmark positions
  float fx;
  float fy;
};

// d(landmark position)/d(coefficients), 3 x n: the binding's barycentric mix of the three
// vertices' rows of the basis.
Eigen::MatrixXf basis_rows(const SurfacePoint& point, const Eigen::MatrixXf& basis);

// Two rows of a design matrix: ((s·J)·R)·M, the derivative of s·π with respect to the
// coefficients. The weight scales J first.
Eigen::MatrixXf landmark_row_block(float row_weight, const Eigen::MatrixXf& jacobian,
                                   const Eigen::Matrix3f& rotation,
                                   const Eigen::MatrixXf& basis_rows);

// H ← H + c·AᵀA, then g ← g + c·Aᵀr, each product evaluated on its own before the addition.
void accumulate_rows(const Eigen::MatrixXf& design, const Eigen::VectorXf& residual, float scale,
                     Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient);

// Solves H·δ = −g and moves the coefficients and the mesh by the step: coefficients += δ,
// vertices += basis·δ, which keeps vertices equal to mean + bases × coefficients.
void apply_coefficient_step(const Eigen::MatrixXf& normal_matrix, const Eigen::VectorXf& gradient,
                            const Eigen::MatrixXf& basis, Eigen::VectorXf& coefficients,
                            Eigen::VectorXf& vertices);

}  // namespace facefit
