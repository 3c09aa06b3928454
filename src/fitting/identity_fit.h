#pragma once

#include <Eigen/Core>

#include "fitting/landmark_linearization.h"
#include "model/coefficient_counts.h"
#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"

namespace facefit {

// The per-landmark and per-coefficient weights of the identity step.
struct IdentityWeights {
  const LandmarkVector& landmark_base_weights;
  const LandmarkVector& coeff_landmark_weights;
  const LandmarkVector& coeff_landmark_weights_sqrt;
  const Eigen::Matrix<float, kIdentityCount, 1>& identity_prior_weights;
};

// One regularised Gauss-Newton step δ on the identity coefficients α:
//   minimise ½·(q/117)·Σ_W s_W²·‖π_W − o_W‖² + ½·λ·Σ_i p_i·α_i²,  λ = regularization_weight / n,
// with the landmark projections linearised around the current mesh; `identity_rows` is the
// identity basis at the covered vertices, row-major. Returns δ; nothing is applied.
Eigen::VectorXf identity_step(const CoefficientProblem& problem,
                              const VertexMajorBasis& identity_rows, const IdentityWeights& weights,
                              const Eigen::VectorXf& identity_coeffs, float regularization_weight);

}  // namespace facefit
