#pragma once

#include <cstdint>

#include "model/camera.h"
#include "model/landmark_arrays.h"

// Which frames a fit takes at all. A frame outside these rules is answered as not fitted before
// any stage runs.
namespace facefit {

// Faces smaller than this (pixels of face box height) carry too little detail to fit; the upper
// bound only excludes absurd inputs.
constexpr std::int32_t kMinFaceSize = 10;
constexpr std::int32_t kMaxFaceSize = 1000000;

// The face box height in range, finite intrinsics and landmarks, positive focal lengths and no
// point at exactly (0, 0), which many detectors report for a point they did not find.
bool frame_is_fittable(const CameraIntrinsics& camera, const ObservedLandmarks& observed,
                       std::int32_t face_size);

}  // namespace facefit
