#include <array>
#include <utility>

#include "fitting/expression_regularization.h"
#include "fitting/landmark_linearization.h"
#include "model/expression_fitter.h"
#include "model/landmark_layout.h"

namespace facefit {
namespace {

constexpr int kPairRows = 2 * static_cast<int>(kLandmarkPairs.size());

// Stiffness of the soft penalty that keeps coefficients inside [0, 1], before dividing by n.
constexpr float kIntervalStiffness = 1000000.0f;

}  // namespace

// One regularised Gauss-Newton step on the expression coefficients e:
//   minimise ½·c1·Σ_W cw_W²·‖π_W − o_W‖² + ½·c2·Σ_k s_k²·‖(π_a − π_b) − (o_a − o_b)‖²
//            + ½·Σ_i ω_i·e_i² + ½·λb·Σ_i dist(e_i, [0, 1])²
// with ω and the penalised set taken from the coefficients before the step.
void ExpressionFitter::update_expression_coeffs(const RegularizationWeights* weights) {
  const Eigen::MatrixXf& basis = covered_expression_basis;
  const auto n = static_cast<std::int32_t>(expression_coeffs.size());
  const LandmarkLinearization linearization(*this);
  const float sparsity_lambda = weights->expression_weight / static_cast<float>(n);
  const float interval_lambda = kIntervalStiffness / static_cast<float>(n);
  const float landmark_scale = linearization.q / static_cast<float>(kLandmarkCount);
  const float pair_scale = (linearization.q + linearization.q) / static_cast<float>(kPairRows);

  Eigen::MatrixXf design = Eigen::MatrixXf::Zero(2 * kLandmarkCount, n);
  Eigen::VectorXf residual = Eigen::VectorXf::Zero(2 * kLandmarkCount);
  Eigen::MatrixXf pair_design = Eigen::MatrixXf::Zero(kPairRows, n);
  Eigen::VectorXf pair_residual = Eigen::VectorXf::Zero(kPairRows);
  Eigen::MatrixXf normal_matrix = Eigen::MatrixXf::Zero(n, n);
  Eigen::VectorXf gradient = Eigen::VectorXf::Zero(n);

  std::array<Eigen::Vector2f, kLandmarkCount> projected;
  LandmarkJacobians jacobians;
  CoveredBindings bindings;
  for (int w = 0; w < kLandmarkCount; ++w) {
    const float cw = coeff_landmark_weights[w];
    projected[w] = linearization.project(w);
    residual.segment<2>(2 * w) = (projected[w] - observed_landmarks.col(w)) * cw;
    jacobians[w] =
        weighted_rotated_jacobian(cw, linearization.projection_jacobian(w), linearization.R);
    bindings[w] = covered_point(landmark_bindings[w]);
  }
  write_landmark_rows(jacobians, bindings, covered_expression_rows, design);
  accumulate_rows(design, residual, landmark_scale, normal_matrix, gradient);

  for (int k = 0; k < static_cast<int>(kLandmarkPairs.size()); ++k) {
    const auto [a, b] = kLandmarkPairs[k];
    const float pair_weight = (coeff_landmark_weights[a] + coeff_landmark_weights[b]) * 0.5f;
    pair_residual.segment<2>(2 * k) =
        (((projected[a] - projected[b]) - observed_landmarks.col(a)) + observed_landmarks.col(b)) *
        pair_weight;
    // Unweighted: the pair weight scales the difference of the two landmarks' rows.
    const ProjectionJacobian ga =
        weighted_rotated_jacobian(1.0f, linearization.projection_jacobian(a), linearization.R);
    const ProjectionJacobian gb =
        weighted_rotated_jacobian(1.0f, linearization.projection_jacobian(b), linearization.R);
    write_pair_rows(ga, covered_point(landmark_bindings[a]), gb,
                    covered_point(landmark_bindings[b]), pair_weight, covered_expression_rows,
                    2 * k, pair_design);
  }
  accumulate_rows(pair_design, pair_residual, pair_scale, normal_matrix, gradient);

  add_sparsity_term(expression_coeffs, sparsity_lambda, normal_matrix, gradient);
  add_interval_penalty(expression_coeffs, interval_lambda, normal_matrix, gradient);
  apply_coefficient_step(normal_matrix, gradient, basis, expression_coeffs, vertices);
}

}  // namespace facefit
