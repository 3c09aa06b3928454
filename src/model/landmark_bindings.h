#pragma once

#include "model/face_model.h"
#include "model/landmark_arrays.h"

namespace facefit {

// The inner landmarks 37..116 are bound to the model's first 80 fixed bindings, in order, and
// never move; this writes those rows and leaves the outline rows 0..36 as they are.
void bind_inner_landmarks(const FaceModel& model, LandmarkBindings& bindings);

// The bindings a fit starts from: each outline landmark on the first candidate of its contour
// list, the inner landmarks fixed. Every contour list must be non-empty.
LandmarkBindings start_bindings(const FaceModel& model);

}  // namespace facefit
