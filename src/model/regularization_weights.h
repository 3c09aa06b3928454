#pragma once

namespace facefit {

// The two regularisation weights of the fitting driver, in this order. The identity step reads
// `identity_weight`, the expression step `expression_weight`; the driver relaxes both together.
struct RegularizationWeights {
  float expression_weight;
  float identity_weight;
};

}  // namespace facefit
