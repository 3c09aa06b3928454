#pragma once

#include <algorithm>

#include "model/regularization_weights.h"

namespace facefit {

// The schedule of a fit: after the initial pose, ten iterations. The regularisation of both
// coefficient fits starts strong, 120, and relaxes by 0.7 per iteration, never below 1: first the
// coarse shape, then the detail. Ten iterations end at 4.84, so the floor is never reached within
// one fit; it matters to callers that run more iterations.
constexpr int kFitIterations = 10;
constexpr float kInitialRegularization = 120.0f;
constexpr float kRegularizationDecay = 0.7f;
constexpr float kRegularizationFloor = 1.0f;

// The weights of the first iteration: both kInitialRegularization.
constexpr RegularizationWeights initial_regularization() {
  return {kInitialRegularization, kInitialRegularization};
}

// The weight of the next iteration, in single precision (the product is rounded to float before
// the comparison with the floor).
inline float next_regularization_weight(float weight) {
  const float relaxed = weight * kRegularizationDecay;
  return std::max(relaxed, kRegularizationFloor);
}

}  // namespace facefit
