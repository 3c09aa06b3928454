#pragma once

namespace facefit {

// The model's coefficient counts: the fit, the frame record and the model contract all take
// them from here. A model with other counts is rejected when it is loaded.
constexpr int kIdentityCount = 100;
constexpr int kExpressionCount = 48;

}  // namespace facefit
