/*
 * Rates a fit by its landmark reprojection error relative to the extent of the observed landmarks,
 * and tells callers whether to rely on it.
 */
#include "photo/fit_quality.h"

#include <cmath>

namespace facefit::photo {

FitQuality fit_quality(const tools::LandmarkReprojection& reprojection) {
  Eigen::Vector2f low = reprojection.observed_px.front();
  Eigen::Vector2f high = low;
  for (const Eigen::Vector2f& point : reprojection.observed_px) {
    low = low.cwiseMin(point);
    high = high.cwiseMax(point);
  }
  const Eigen::Vector2d extent = (high - low).cast<double>();
  FitQuality quality;
  quality.rms_px = reprojection.rms_px;
  quality.face_size_px = std::sqrt(extent.x() * extent.y());
  quality.relative_rms =
      quality.face_size_px > 0.0 ? reprojection.rms_px / quality.face_size_px : INFINITY;
  // Written as a negated comparison so that NaN counts as poor, like the infinity given to a
  // zero-sized face.
  quality.poor = !(quality.relative_rms <= kPoorFitRelativeRms);
  return quality;
}

bool fit_is_trusted(const FitQuality& quality) {
  return !quality.poor;
}

}  // namespace facefit::photo
