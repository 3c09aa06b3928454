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

// int32 addition and subtraction that wrap like the hardware instead of being undefined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
std::int32_t wrapping_subtract(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

}  // namespace

std::int32_t face_box_height(const ObservedLandmarks& landmarks) {
  std::int32_t top = truncate_to_int32(landmarks(1, 0));
  std::int32_t bottom = wrapping_add(top, 1);
  for (int k = 1; k < kLandmarkCount; ++k) {
    const std::int32_t row = truncate_to_int32(static_cast<double>(landmarks(1, k)) + 0.5);
    top = std::min(top, row);
    bottom = std::max(bottom, row);
  }
  const std::int32_t height = wrapping_subtract(bottom, top);
  const double upper = std::max(top + height * -0.8, 0.0);
  const double lower = bottom + height * 0.15;
  return wrapping_subtract(truncate_to_int32(lower), truncate_to_int32(upper));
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
