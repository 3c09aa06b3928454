/*
 * Turns a frame's landmarks and the optional per-point confidences into one weight per landmark,
 * with 0 meaning the fit ignores it. Zero and non-finite points are dropped first, then a trimmed
 * box around the remaining points decides which of those lie too far out. The counting functions
 * read the finished vector, so they must run after landmark_confidence.
 */
#include "interface/missing_landmarks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "model/landmark_layout.h"

namespace facefit {
namespace {

bool is_marked_missing(const Eigen::Vector2f& point) {
  return point.x() == 0.0f && point.y() == 0.0f;
}

// The core box of the candidates (above): the points with confidence above 0, kCoreBoxTrim
// of them left out at each end of x and of y. With too few candidates for that it is every
// candidate's box.
struct CoreBox {
  Eigen::Vector2f low;
  Eigen::Vector2f high;

  float larger_side() const { return (high - low).maxCoeff(); }

  // Per axis at most one of the two differences is positive, and inside the box neither is, so the
  // distance there is 0. With low 10 and high 50, a coordinate of 70 gives max(-60, 20, 0) = 20.
  float distance_to(const Eigen::Vector2f& point) const {
    const Eigen::Vector2f outside =
        (low - point).cwiseMax(point - high).cwiseMax(Eigen::Vector2f::Zero());
    return outside.norm();
  }
};

CoreBox core_box(const ObservedLandmarks& landmarks, const LandmarkVector& confidence) {
  CoreBox box{Eigen::Vector2f::Zero(), Eigen::Vector2f::Zero()};
  for (int axis = 0; axis < 2; ++axis) {
    std::array<float, kLandmarkCount> values;
    std::size_t count = 0;
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      if (confidence[landmark] > 0.0f) {
        values[count++] = landmarks(axis, landmark);
      }
    }
    if (count == 0) {
      return box;
    }
    // With 21 candidates the trim is 5 and the box runs from sorted index 5 to 15; with 20 it is 0
    // and the box spans them all.
    const std::size_t trim = count > 4 * kCoreBoxTrim ? kCoreBoxTrim : 0;
    std::nth_element(values.begin(), values.begin() + trim, values.begin() + count);
    box.low[axis] = values[trim];
    // The first selection only permuted the same values and its result is already copied, so
    // selecting again in the same range is sound.
    std::nth_element(values.begin(), values.begin() + (count - 1 - trim), values.begin() + count);
    box.high[axis] = values[count - 1 - trim];
  }
  return box;
}

}  // namespace

LandmarkVector landmark_confidence(const ObservedLandmarks& landmarks,
                                   const float* point_confidence) {
  LandmarkVector confidence;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const Eigen::Vector2f point = landmarks.col(landmark);
    // A NaN coordinate would compare unequal to 0 and break the ordering nth_element relies on, so
    // finiteness is tested as well.
    const bool missing = !point.allFinite() || is_marked_missing(point);
    const float given =
        point_confidence == nullptr ? 1.0f : point_confidence[frame_point_of_landmark(landmark)];
    confidence[landmark] = missing ? 0.0f : given;
  }
  // The box is fixed before the second pass, so dropping one far point does not change the verdict
  // on the next.
  const CoreBox box = core_box(landmarks, confidence);
  const float reach = kFarOutsideReach * box.larger_side();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    // Written so that a reach of 0 (every point in one place) leaves the points alone.
    if (confidence[landmark] > 0.0f && reach > 0.0f &&
        box.distance_to(landmarks.col(landmark)) > reach) {
      confidence[landmark] = 0.0f;
    }
  }
  return confidence;
}

bool confidences_are_valid(const float* point_confidence) {
  if (point_confidence == nullptr) {
    return true;
  }
  // NaN fails both comparisons, so it is refused along with values out of range.
  return std::all_of(point_confidence, point_confidence + kFramePointCount,
                     [](float value) { return value >= 0.0f && value <= 1.0f; });
}

int missing_landmark_count(const LandmarkVector& confidence) {
  // The exact comparison also counts a landmark whose caller gave it a confidence of 0.
  return static_cast<int>((confidence.array() == 0.0f).count());
}

bool too_many_missing(const LandmarkVector& confidence) {
  return missing_landmark_count(confidence) > kMaxMissingLandmarks;
}

}  // namespace facefit
