/*
 * Carries a face from one frame to the next: the previous points give a square box, and the
 * predictor places new points in it or in several shifted copies whose results are averaged. Only
 * the points passed in link the frames, as no state is kept here.
 */
#include "photo/landmark_tracking.h"

#include <array>
#include <cmath>

#include "synthesis/portable_math.h"

namespace facefit::photo {

cv::Rect2d box_from_points(const tools::Ibug68Points& points) {
  Eigen::Vector2d mean = Eigen::Vector2d::Zero();
  for (const Eigen::Vector2f& point : points) {
    mean += point.cast<double>();
  }
  mean /= static_cast<double>(points.size());
  double squared_spread = 0.0;
  for (const Eigen::Vector2f& point : points) {
    squared_spread += (point.cast<double>() - mean).squaredNorm();
  }
  const double spread = std::sqrt(squared_spread / static_cast<double>(points.size()));
  const double side = kBoxPerPointSpread * spread;
  // Image y grows downwards, so subtracting raises the centre. A spread of 50 px gives a side of
  // 151.5 px, centred 9 px above the mean.
  const Eigen::Vector2d centre = mean - Eigen::Vector2d(0.0, kBoxRisePerPointSpread * spread);
  return {centre.x() - 0.5 * side, centre.y() - 0.5 * side, side, side};
}

tools::Ibug68Points place_in_boxes(const LandmarkPredictor& predictor, const cv::Mat& grey,
                                   const cv::Rect2d& box, int samples, double scale) {
  if (samples <= 1) {
    return predictor.place(grey, box, scale);
  }
  std::array<Eigen::Vector2d, tools::kIbugPointCount> sum;
  sum.fill(Eigen::Vector2d::Zero());
  for (int sample = 0; sample < samples; ++sample) {
    // Four samples go to 0, 90, 180 and 270 degrees, 8 px away for a 200-px box. The shifts cancel
    // over the full circle, so the averaged boxes stay centred on the given one.
    const tools::SineCosine direction =
        tools::portable_sin_cos(2.0 * tools::kPi * sample / samples);
    const double shift = kBoxSampleShift * box.width;
    const cv::Rect2d shifted(box.x + shift * direction.cosine, box.y + shift * direction.sine,
                             box.width, box.height);
    const tools::Ibug68Points points = predictor.place(grey, shifted, scale);
    for (int k = 0; k < tools::kIbugPointCount; ++k) {
      sum[k] += points[k].cast<double>();
    }
  }
  tools::Ibug68Points mean;
  for (int k = 0; k < tools::kIbugPointCount; ++k) {
    mean[k] = (sum[k] / samples).cast<float>();
  }
  return mean;
}

}  // namespace facefit::photo
