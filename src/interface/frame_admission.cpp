#include "interface/frame_admission.h"

#include <cmath>

namespace facefit {
namespace {

bool frame_is_finite(const CameraIntrinsics& camera, const ObservedLandmarks& observed) {
  return std::isfinite(camera.fx) && std::isfinite(camera.fy) && std::isfinite(camera.cx) &&
         std::isfinite(camera.cy) && observed.allFinite();
}

// (0, 0) is what many landmark detectors report for a point they did not find. A fit follows such
// a point as well as it can: a deformable face can reach it, with a pose and size far from the
// truth, while explaining every point, which no check of the finished fit can tell from a face.
bool a_point_is_marked_missing(const ObservedLandmarks& landmarks) {
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    if (landmarks(0, landmark) == 0.0f && landmarks(1, landmark) == 0.0f) {
      return true;
    }
  }
  return false;
}

// A focal length of zero sees nothing, and a negative one mirrors the image: neither is a camera.
bool focal_lengths_are_positive(const CameraIntrinsics& camera) {
  return camera.fx > 0.0f && camera.fy > 0.0f;
}

}  // namespace

bool frame_is_fittable(const CameraIntrinsics& camera, const ObservedLandmarks& observed,
                       std::int32_t face_size) {
  if (face_size < kMinFaceSize || face_size > kMaxFaceSize) {
    return false;
  }
  // Input that cannot give a pose anyone should use (non-finite, no camera, a point marked as not
  // detected) is answered as a face out of range.
  return frame_is_finite(camera, observed) && focal_lengths_are_positive(camera) &&
         !a_point_is_marked_missing(observed);
}

}  // namespace facefit
