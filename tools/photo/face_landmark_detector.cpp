/*
 * Turns a detected face into the frame record the fitter takes, by way of a layout that carries
 * its own conversion function. frame_of_detection() copies the camera's intrinsics and calls that
 * function, which for the 68-point layout goes through the length check of ibug68_points().
 */
#include "photo/face_landmark_detector.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

#include "landmarks/ibug68_adapter.h"

namespace facefit::photo {
namespace {

void set_frame_points_from_ibug68(const std::vector<Eigen::Vector2f>& points, FitFrame& frame) {
  tools::set_frame_points_from_ibug68(ibug68_points(points), frame);
}

}  // namespace

tools::Ibug68Points ibug68_points(const std::vector<Eigen::Vector2f>& points) {
  if (points.size() != tools::kIbugPointCount) {
    throw std::invalid_argument("68 points in the ibug layout expected, " +
                                std::to_string(points.size()) + " given");
  }
  tools::Ibug68Points ibug;
  // The check above must come first: std::copy does not test the room left in the fixed-size
  // array.
  std::copy(points.begin(), points.end(), ibug.begin());
  return ibug;
}

std::vector<Eigen::Vector2f> point_list(const tools::Ibug68Points& points) {
  return {points.begin(), points.end()};
}

const LandmarkLayout& ibug68_layout() {
  // A function-local static lasts until the program ends, so faces can keep a plain pointer to it.
  static const LandmarkLayout layout{"ibug68", tools::kIbugPointCount,
                                     &set_frame_points_from_ibug68};
  return layout;
}

FitFrame frame_of_detection(const DetectedFace& face, const CameraIntrinsics& intrinsics) {
  assert(face.layout != nullptr &&
         face.points.size() == static_cast<std::size_t>(face.layout->point_count));
  FitFrame frame{};
  frame.fx = intrinsics.fx;
  frame.fy = intrinsics.fy;
  frame.cx = intrinsics.cx;
  frame.cy = intrinsics.cy;
  face.layout->set_frame_points(face.points, frame);
  return frame;
}

}  // namespace facefit::photo
