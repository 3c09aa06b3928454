#pragma once

#include <Eigen/Core>

#include "fitting/landmark_linearization.h"
#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"
#include "model/regularization_weights.h"

namespace facefit {

// One regularised Gauss-Newton step δ on the expression coefficients e:
//   minimise ½·c1·Σ_W c_W²·‖π_W − o_W‖² + ½·c2·Σ_k s_k²·‖(π_a − π_b) − (o_a − o_b)‖²
//            + ½·Σ_i ω_i·e_i² + ½·λb·Σ_i dist(e_i, [0, 1])²
// over the landmarks W and the 13 lid and lip pairs (a, b), with c1 = q/117, c2 = 2q/26, c_W the
// confidence of landmark W and s_k = min(c_a, c_b) (a pair is as trustworthy as its weaker end),
// ω_i = sparsity_weight(e_i, expression_weight / n) and λb = 1e6 / n, the reweighting and the
// penalised set taken from the coefficients before the step; `expression_rows` is the expression
// basis at the covered vertices, row-major. Returns δ; nothing is applied.
Eigen::VectorXf expression_step(const CoefficientProblem& problem,
                                const VertexMajorBasis& expression_rows,
                                const LandmarkVector& confidence,
                                const Eigen::VectorXf& expression_coeffs,
                                const RegularizationWeights& weights);

}  // namespace facefit
