/*
 * Builds a shape vector as a mean plus a weighted sum of basis columns.
 */
#include "geometry/shape_composition.h"

namespace facefit {

Eigen::VectorXf compose_shape(const Eigen::VectorXf& mean, const Eigen::MatrixXf& basis,
                              const Eigen::VectorXf& coefficients) {
  Eigen::VectorXf shape = mean;
  // noalias spares a temporary; it holds because shape is a fresh copy and no operand of the
  // product.
  shape.noalias() += basis * coefficients;
  return shape;
}

}  // namespace facefit
