#pragma once

namespace facefit {

// The regularisation starts strong and relaxes by 0.7 per iteration, never below 1: first the
// coarse shape, then the detail. Both coefficient fits use the same value.
constexpr float kInitialRegularization = 120.0f;

// The weight of the next iteration, in single precision (the product is rounded to float before
// the comparison with the floor).
float next_regularization_weight(float weight);

}  // namespace facefit
