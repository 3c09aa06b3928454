#pragma once

#include <Eigen/Core>

namespace facefit {

// Iteratively reweighted form of λ·|e|: ω = λ·√(1 / (e² + 1e-6)), about λ/|e| away from zero and
// capped at 1000·λ for e = 0. The square is taken in float, the reciprocal in double.
float sparsity_weight(float coefficient, float lambda);

// H[i][i] += ω_i and g[i] += e_i·ω_i for the coefficients e before the step.
void add_sparsity_term(const Eigen::VectorXf& coefficients, float lambda,
                       Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient);

// Gauss-Newton form of ½·λ·dist(e_i, [0, 1])²: coefficients below 0 or above 1 before the step
// get λ on the diagonal and λ times their distance in the gradient; values inside, and NaN, get
// nothing. The penalty is soft: nothing clamps the coefficients.
void add_interval_penalty(const Eigen::VectorXf& coefficients, float lambda,
                          Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient);

}  // namespace facefit
