/*
 * Copies surface points out of the model's lists by index without checking list lengths, so the
 * model must already satisfy model_contract_violation.
 */
#include "model/landmark_bindings.h"

#include <cassert>

#include "model/landmark_layout.h"

namespace facefit {

void bind_inner_landmarks(const FaceModel& model, LandmarkBindings& bindings) {
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    bindings[kFirstInnerLandmark + inner] = model.fixed_bindings[inner];
  }
}

LandmarkBindings start_bindings(const FaceModel& model) {
  LandmarkBindings bindings;
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    assert(!model.contour_candidates[landmark].empty());
    bindings[landmark] = model.contour_candidates[landmark].front();
  }
  // Rows 0..36 are set above and this fills 37..116, so no row stays unset.
  bind_inner_landmarks(model, bindings);
  return bindings;
}

}  // namespace facefit
