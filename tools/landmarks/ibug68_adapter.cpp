/*
 * Builds each landmark as a weighted sum of detected points from the shared rule table, scatters
 * the landmarks to their frame point slots, and flattens those into the frame's float array.
 */
#include "landmarks/ibug68_adapter.h"

namespace facefit::tools {

std::array<Eigen::Vector2f, kLandmarkCount> landmarks_from_ibug68(const Ibug68Points& points) {
  std::array<Eigen::Vector2f, kLandmarkCount> landmarks;
  const auto& constructions = ibug68_constructions();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    Eigen::Vector2d sum = Eigen::Vector2d::Zero();
    for (const IbugTerm& term : constructions[landmark].terms) {
      // Points are numbered from 1, hence the shift. Weights may be negative: a nose wing is 1.5 ×
      // point 32 − 0.5 × point 34, outside both.
      sum += term.weight * points[term.point - 1].cast<double>();
    }
    landmarks[landmark] = sum.cast<float>();
  }
  return landmarks;
}

FramePoints frame_points_from_ibug68(const Ibug68Points& points) {
  FramePoints frame_points;
  // Eigen leaves a default-constructed vector uninitialised, and the loop below writes only the
  // slots that belong to a landmark.
  frame_points.fill(Eigen::Vector2f::Zero());
  const auto landmarks = landmarks_from_ibug68(points);
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    frame_points[frame_point_of_landmark(landmark)] = landmarks[landmark];
  }
  return frame_points;
}

void set_frame_points_from_ibug68(const Ibug68Points& points, FitFrame& frame) {
  const FramePoints frame_points = frame_points_from_ibug68(points);
  for (int point = 0; point < kFramePointCount; ++point) {
    frame.points[2 * point] = frame_points[point].x();
    frame.points[2 * point + 1] = frame_points[point].y();
  }
}

}  // namespace facefit::tools
