#pragma once

#include <cassert>
#include <cmath>

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace facefit {

// The Gauss-Newton step δ solving H·δ = −g through Eigen's LDLT on the lower triangle of H
// (symmetric pivoting, largest remaining diagonal first). A pivot no larger in magnitude than the
// smallest normalised float gives 0 in that component instead of a division, so directions that
// neither the data nor a prior constrain get no step. The factorisation's status is not used:
// the step is always taken.
template <typename Matrix, typename Vector>
Vector gauss_newton_step(const Matrix& normal_matrix, const Vector& gradient);

// What every normal matrix of the fit is by construction, for assertions: square, matching the
// gradient, and with no negative diagonal entry (data rows add squares, priors add positive
// weights). NaN entries pass: extreme input can overflow a fit, which the driver then reports.
template <typename Matrix, typename Vector>
bool is_normal_system(const Matrix& normal_matrix, const Vector& gradient) {
  if (normal_matrix.rows() != normal_matrix.cols() || gradient.size() != normal_matrix.rows()) {
    return false;
  }
  for (Eigen::Index i = 0; i < normal_matrix.rows(); ++i) {
    if (normal_matrix(i, i) < 0.0f) {
      return false;
    }
  }
  return true;
}

// Whether a fully stored normal matrix is symmetric to rounding: entries mirrored across the
// diagonal differ by at most 1e-4 of the largest entry (NaN entries pass).
template <typename Matrix>
bool is_symmetric_to_rounding(const Matrix& normal_matrix) {
  const float tolerance = 1e-4f * normal_matrix.cwiseAbs().maxCoeff();
  for (Eigen::Index j = 0; j < normal_matrix.cols(); ++j) {
    for (Eigen::Index i = j + 1; i < normal_matrix.rows(); ++i) {
      if (std::abs(normal_matrix(i, j) - normal_matrix(j, i)) > tolerance) {
        return false;
      }
    }
  }
  return true;
}

template <typename Matrix, typename Vector>
Vector gauss_newton_step(const Matrix& normal_matrix, const Vector& gradient) {
  assert(is_normal_system(normal_matrix, gradient));
  const Eigen::LDLT<Matrix, Eigen::Lower> factorisation(normal_matrix);
  const Vector negative_gradient = -gradient;
  return factorisation.solve(negative_gradient);
}

}  // namespace facefit
