#pragma once

#include <Eigen/Core>

#include "fitting/landmark_linearization.h"
#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"

namespace facefit {

// One regularised Gauss-Newton step δ on the identity coefficients α:
//   minimise ½·(q/117)·Σ_W c_W²·‖π_W − o_W‖² + ½·λ·Σ_i α_i²,  λ = regularization_weight / n,
// with c_W the confidence of landmark W and the projections linearised around the current mesh;
// `identity_rows` is the identity basis at the covered vertices, row-major. Returns δ; nothing is
// applied.
Eigen::VectorXf identity_step(const CoefficientProblem& problem,
                              const VertexMajorBasis& identity_rows,
                              const LandmarkVector& confidence,
                              const Eigen::VectorXf& identity_coeffs, float regularization_weight);

}  // namespace facefit
