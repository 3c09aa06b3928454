/*
 * Assembles and solves one linear system for a step on the expression coefficients. The weighted
 * landmark residuals, then the differences between paired landmarks, are turned into rows and
 * summed into a shared normal matrix and gradient; the sparsity and interval terms are added on
 * top before the solve. Everything is evaluated at the coefficients and projections held on entry,
 * so the problem must describe the mesh those coefficients produce, and the caller has to apply
 * the returned step.
 */
#include "fitting/expression_fit.h"

#include <algorithm>
#include <array>
#include <utility>

#include "fitting/expression_regularization.h"
#include "model/landmark_layout.h"
#include "model/normal_equations.h"

namespace facefit {
namespace {

constexpr int kPairRows = 2 * static_cast<int>(kLandmarkPairs.size());

// Stiffness of the soft penalty that keeps coefficients inside [0, 1], before dividing by n.
constexpr float kIntervalStiffness = 1000000.0f;

}  // namespace

Eigen::VectorXf expression_step(const CoefficientProblem& problem,
                                const VertexMajorBasis& expression_rows,
                                const LandmarkVector& confidence,
                                const Eigen::VectorXf& expression_coeffs,
                                const RegularizationWeights& weights) {
  const LandmarkLinearization& linearization = problem.linearization;
  const ObservedLandmarks& observed_landmarks = problem.observed;
  const auto n = static_cast<std::int32_t>(expression_coeffs.size());
  const float sparsity_lambda = weights.expression_weight / static_cast<float>(n);
  const float interval_lambda = kIntervalStiffness / static_cast<float>(n);
  const float landmark_scale = linearization.q / static_cast<float>(kLandmarkCount);
  // Twice q over 26 rows equals q / 13, so this term is divided by its number of pairs just as
  // landmark_scale divides by the number of landmarks.
  const float pair_scale = (linearization.q + linearization.q) / static_cast<float>(kPairRows);

  Eigen::MatrixXf design = Eigen::MatrixXf::Zero(2 * kLandmarkCount, n);
  Eigen::VectorXf residual = Eigen::VectorXf::Zero(2 * kLandmarkCount);
  Eigen::MatrixXf pair_design = Eigen::MatrixXf::Zero(kPairRows, n);
  Eigen::VectorXf pair_residual = Eigen::VectorXf::Zero(kPairRows);
  Eigen::MatrixXf normal_matrix = Eigen::MatrixXf::Zero(n, n);
  Eigen::VectorXf gradient = Eigen::VectorXf::Zero(n);

  std::array<Eigen::Vector2f, kLandmarkCount> projected;
  LandmarkJacobians jacobians;
  for (int w = 0; w < kLandmarkCount; ++w) {
    projected[w] = linearization.project(w);
    // The confidence enters here and again in the Jacobian below, so a landmark's share of the
    // matrix and gradient goes with its square: 0.5 counts a quarter, 0 adds nothing.
    residual.segment<2>(2 * w) = (projected[w] - observed_landmarks.col(w)) * confidence[w];
    jacobians[w] = weighted_rotated_jacobian(confidence[w], linearization.projection_jacobian(w),
                                             linearization.R);
  }
  write_landmark_rows(jacobians, problem.bindings, expression_rows, design);
  accumulate_rows(design, residual, landmark_scale, normal_matrix, gradient);

  for (int k = 0; k < static_cast<int>(kLandmarkPairs.size()); ++k) {
    const auto [a, b] = kLandmarkPairs[k];
    const float pair_weight = std::min(confidence[a], confidence[b]);
    // An error common to both ends cancels: with a − b projected at (0, 10) and observed at (0,
    // 8), the residual is (0, 2) times the weight.
    pair_residual.segment<2>(2 * k) =
        (((projected[a] - projected[b]) - observed_landmarks.col(a)) + observed_landmarks.col(b)) *
        pair_weight;
    // Unweighted: the pair weight scales the difference of the two landmarks' rows.
    const ProjectionJacobian ga =
        weighted_rotated_jacobian(1.0f, linearization.projection_jacobian(a), linearization.R);
    const ProjectionJacobian gb =
        weighted_rotated_jacobian(1.0f, linearization.projection_jacobian(b), linearization.R);
    write_pair_rows(ga, problem.bindings[a], gb, problem.bindings[b], pair_weight, expression_rows,
                    2 * k, pair_design);
  }
  accumulate_rows(pair_design, pair_residual, pair_scale, normal_matrix, gradient);

  add_sparsity_term(expression_coeffs, sparsity_lambda, normal_matrix, gradient);
  add_interval_penalty(expression_coeffs, interval_lambda, normal_matrix, gradient);
  // The gradient is passed with its own sign; the solver negates it.
  return gauss_newton_step(normal_matrix, gradient);
}

}  // namespace facefit
