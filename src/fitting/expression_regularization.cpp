/*
 * Adds the expression priors to a normal matrix and gradient, touching only the diagonal of the
 * matrix because each prior acts on one coefficient at a time.
 */
#include "fitting/expression_regularization.h"

#include <cmath>

namespace facefit {

float sparsity_weight(float coefficient, float lambda) {
  const double square = static_cast<double>(coefficient * coefficient);
  const auto reciprocal = static_cast<float>(1.0 / (square + 1e-6));
  return lambda * std::sqrt(reciprocal);
}

void add_sparsity_term(const Eigen::VectorXf& coefficients, float lambda,
                       Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient) {
  for (Eigen::Index i = 0; i < coefficients.size(); ++i) {
    const float e = coefficients[i];
    const float omega = sparsity_weight(e, lambda);
    normal_matrix(i, i) = normal_matrix(i, i) + omega;
    // For e = 0.5 and lambda = 0.01, omega is about 0.02 and this adds about 0.01, so away from
    // zero the pull is near lambda whatever the size of e.
    gradient[i] = gradient[i] + e * omega;
  }
}

void add_interval_penalty(const Eigen::VectorXf& coefficients, float lambda,
                          Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient) {
  for (Eigen::Index i = 0; i < coefficients.size(); ++i) {
    const float e = coefficients[i];
    if (e < 0.0f) {
      normal_matrix(i, i) = normal_matrix(i, i) + lambda;
      gradient[i] = gradient[i] + lambda * e;
    } else if (e > 1.0f) {
      normal_matrix(i, i) = normal_matrix(i, i) + lambda;
      // At e = 1.2 this adds 0.2 · lambda; exactly 0 and exactly 1 enter neither branch.
      gradient[i] = gradient[i] + lambda * (e - 1.0f);
    }
  }
}

}  // namespace facefit
