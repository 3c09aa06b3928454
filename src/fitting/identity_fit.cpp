#include "fitting/landmark_linearization.h"
#include "model/expression_fitter.h"

namespace facefit {

// One regularised Gauss-Newton step on the identity coefficients α:
//   minimise ½·(q/117)·Σ_W s_W²·‖π_W − o_W‖² + ½·λ·Σ_i p_i·α_i²,  λ = weight / n,
// with the landmark projections linearised around the current mesh.
void ExpressionFitter::update_identity_coeffs(const float* weight) {
  const Eigen::MatrixXf& basis = covered_identity_basis;
  const auto n = static_cast<std::int32_t>(identity_coeffs.size());
  const LandmarkLinearization linearization(*this);
  const float lambda = *weight / static_cast<float>(n);
  const float row_scale = linearization.q / static_cast<float>(kLandmarkCount);

  Eigen::MatrixXf design = Eigen::MatrixXf::Zero(2 * kLandmarkCount, n);
  Eigen::VectorXf residual = Eigen::VectorXf::Zero(2 * kLandmarkCount);
  Eigen::MatrixXf normal_matrix = Eigen::MatrixXf::Zero(n, n);
  Eigen::VectorXf gradient = Eigen::VectorXf::Zero(n);

  LandmarkJacobians jacobians;
  CoveredBindings bindings;
  for (int w = 0; w < kLandmarkCount; ++w) {
    const float lb = landmark_base_weights[w];
    const float ws = coeff_landmark_weights_sqrt[w];
    const float cw = coeff_landmark_weights[w];
    const Eigen::Vector2f offset = linearization.project(w) - observed_landmarks.col(w);
    residual.segment<2>(2 * w) = (offset * (lb * ws)) * cw;
    const float row_weight = (lb * cw) * ws;
    jacobians[w] = weighted_rotated_jacobian(row_weight, linearization.projection_jacobian(w),
                                             linearization.R);
    bindings[w] = covered_point(landmark_bindings[w]);
  }
  write_landmark_rows(jacobians, bindings, covered_identity_rows, design);
  accumulate_rows(design, residual, row_scale, normal_matrix, gradient);

  // Quadratic prior pulling each coefficient towards 0.
  for (std::int32_t i = 0; i < n; ++i) {
    const float prior = lambda * identity_prior_weights[i];
    normal_matrix(i, i) = prior + normal_matrix(i, i);
    gradient[i] = prior * identity_coeffs[i] + gradient[i];
  }
  apply_coefficient_step(normal_matrix, gradient, basis, identity_coeffs, vertices);
}

}  // namespace facefit
