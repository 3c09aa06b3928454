#include "interface/landmark_intake.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "model/landmark_layout.h"

namespace facefit {
namespace {

// Truncation toward zero with the float-to-integer semantics of arm64: saturating at the int32
// limits, NaN to 0. Caller-supplied coordinates may be anything.
std::int32_t truncate_to_int32(double value) {
  if (std::isnan(value)) {
    return 0;
  }
  if (value >= 2147483647.0) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= -2147483648.0) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);
}

// int32 arithmetic that saturates at the limits instead of wrapping: a landmark millions of
// pixels away must make the box huge (and the frame rejected), never small again.
std::int32_t saturate_to_int32(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}
std::int32_t saturating_add(std::int32_t a, std::int32_t b) {
  return saturate_to_int32(std::int64_t{a} + b);
}
std::int32_t saturating_subtract(std::int32_t a, std::int32_t b) {
  return saturate_to_int32(std::int64_t{a} - b);
}

}  // namespace

std::int32_t face_box_height(const ObservedLandmarks& landmarks, const LandmarkVector& confidence) {
  int first = 0;
  while (first < kLandmarkCount && !(confidence[first] > 0.0f)) {
    ++first;
  }
  if (first == kLandmarkCount) {
    return 0;
  }
  std::int32_t top = truncate_to_int32(landmarks(1, first));
  std::int32_t bottom = saturating_add(top, 1);
  for (int k = first + 1; k < kLandmarkCount; ++k) {
    if (!(confidence[k] > 0.0f)) {
      continue;
    }
    const std::int32_t row = truncate_to_int32(static_cast<double>(landmarks(1, k)) + 0.5);
    top = std::min(top, row);
    bottom = std::max(bottom, row);
  }
  const std::int32_t height = saturating_subtract(bottom, top);
  const double upper = std::max(top + height * -0.8, 0.0);
  const double lower = bottom + height * 0.15;
  return saturating_subtract(truncate_to_int32(lower), truncate_to_int32(upper));
}

ObservedLandmarks frame_landmarks(const float* frame_points) {
  ObservedLandmarks observed;
  for (int k = 0; k < kLandmarkCount; ++k) {
    const int point = frame_point_of_landmark(k);
    observed(0, k) = frame_points[2 * point];
    observed(1, k) = frame_points[2 * point + 1];
  }
  return observed;
}

}  // namespace facefit
