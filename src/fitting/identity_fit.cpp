/*
 * Computes a step on the identity coefficients from the landmark residuals and a quadratic prior.
 * Residuals and Jacobians are gathered for all landmarks first, then expanded into design rows,
 * summed into the normal matrix and gradient, and solved once the prior is on the diagonal. The
 * inputs stay untouched, so the caller applies the step.
 */
#include "fitting/identity_fit.h"

#include "model/normal_equations.h"

namespace facefit {

Eigen::VectorXf identity_step(const CoefficientProblem& problem,
                              const VertexMajorBasis& identity_rows,
                              const LandmarkVector& confidence,
                              const Eigen::VectorXf& identity_coeffs, float regularization_weight) {
  const LandmarkLinearization& linearization = problem.linearization;
  const auto n = static_cast<std::int32_t>(identity_coeffs.size());
  const float lambda = regularization_weight / static_cast<float>(n);
  const float row_scale = linearization.q / static_cast<float>(kLandmarkCount);

  Eigen::MatrixXf design = Eigen::MatrixXf::Zero(2 * kLandmarkCount, n);
  Eigen::VectorXf residual = Eigen::VectorXf::Zero(2 * kLandmarkCount);
  Eigen::MatrixXf normal_matrix = Eigen::MatrixXf::Zero(n, n);
  Eigen::VectorXf gradient = Eigen::VectorXf::Zero(n);

  LandmarkJacobians jacobians;
  for (int w = 0; w < kLandmarkCount; ++w) {
    const Eigen::Vector2f offset = linearization.project(w) - problem.observed.col(w);
    residual.segment<2>(2 * w) = offset * confidence[w];
    jacobians[w] = weighted_rotated_jacobian(confidence[w], linearization.projection_jacobian(w),
                                             linearization.R);
  }
  write_landmark_rows(jacobians, problem.bindings, identity_rows, design);
  accumulate_rows(design, residual, row_scale, normal_matrix, gradient);

  // Quadratic prior pulling each coefficient towards 0, the same for every coefficient: the
  // model's identity is in standard deviations.
  for (std::int32_t i = 0; i < n; ++i) {
    // Where the landmarks say nothing about a coefficient, only these two lines fill its entries:
    // the diagonal is lambda, the gradient lambda · α, and a positive lambda gives the step −α,
    // straight back to 0.
    normal_matrix(i, i) = lambda + normal_matrix(i, i);
    gradient[i] = lambda * identity_coeffs[i] + gradient[i];
  }
  return gauss_newton_step(normal_matrix, gradient);
}

}  // namespace facefit
