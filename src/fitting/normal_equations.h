#pragma once

#include <Eigen/Cholesky>
#include <Eigen/Core>

namespace facefit {

// The Gauss-Newton step δ solving H·δ = −g through Eigen's LDLT on the lower triangle of H
// (symmetric pivoting, largest remaining diagonal first). A pivot no larger in magnitude than the
// smallest normalised float gives 0 in that component instead of a division, so directions that
// neither the data nor a prior constrain get no step. The factorisation's status is not used:
// the step is always taken.
template <typename Matrix, typename Vector>
Vector gauss_newton_step(const Matrix& normal_matrix, const Vector& gradient) {
  const Eigen::LDLT<Matrix, Eigen::Lower> factorisation(normal_matrix);
  const Vector negative_gradient = -gradient;
  return factorisation.solve(negative_gradient);
}

}  // namespace facefit
