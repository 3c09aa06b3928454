#pragma once

#include <cstdint>

#include "model/landmark_arrays.h"

namespace facefit {

// The 117 landmarks the fit reads from a frame's 122 (x, y) points, in fitter order, unchanged.
ObservedLandmarks frame_landmarks(const float* frame_points);

// Height in pixels of the face box: the vertical extent of the landmarks the fit uses (confidence
// above 0), extended by 0.8 of it above (the forehead, clipped at the image's upper edge y = 0)
// and 0.15 of it below. The first used landmark's row is its y truncated, every later one's is
// rounded. Any input gives a value: coordinates are truncated with saturation and the int32
// arithmetic saturates; no used landmark gives 0.
std::int32_t face_box_height(const ObservedLandmarks& landmarks, const LandmarkVector& confidence);

}  // namespace facefit
