#pragma once

#include <Eigen/Core>

namespace facefit {

// mean + basis · coefficients, as a new vector: the copy of the mean first, then the dense
// product accumulated into it.
Eigen::VectorXf compose_shape(const Eigen::VectorXf& mean, const Eigen::MatrixXf& basis,
                              const Eigen::VectorXf& coefficients);

}  // namespace facefit
