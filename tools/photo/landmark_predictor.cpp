/*
 * Loads a dlib shape predictor once and places facial points with it in a given box of a grey
 * picture. Colour pictures go through the grey conversion first. The constructor refuses a model
 * with another point count, and placing relies on that check.
 */
#include "photo/landmark_predictor.h"

#include <cmath>
#include <stdexcept>

#include <dlib/image_processing.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

namespace facefit::photo {

struct LandmarkPredictor::Forests {
  dlib::shape_predictor predictor;
};

namespace {

// dlib rectangles include their right and bottom edges, hence the -1: x 10 and width 100 give 10
// to 109.
dlib::rectangle dlib_box(const cv::Rect2d& box) {
  return {std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width - 1),
          std::lround(box.y + box.height - 1)};
}

}  // namespace

cv::Mat grey_picture(const cv::Mat& picture) {
  // A one-channel result shares its pixels with the caller's picture, so writing to it changes
  // both.
  if (picture.channels() == 1) {
    return picture;
  }
  cv::Mat grey;
  cv::cvtColor(picture, grey, picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

LandmarkPredictor::LandmarkPredictor(const std::string& path)
    : forests_(std::make_unique<Forests>()) {
  try {
    dlib::deserialize(path) >> forests_->predictor;
  } catch (const std::exception& error) {
    throw std::runtime_error(path + ": not a dlib shape predictor: " + error.what());
  }
  if (forests_->predictor.num_parts() != tools::kIbugPointCount) {
    throw std::runtime_error(path + ": predicts " +
                             std::to_string(forests_->predictor.num_parts()) +
                             " points, not the 68 of the ibug layout");
  }
}

// Defined here because the unique_ptr can only delete Forests where that type is complete.
LandmarkPredictor::~LandmarkPredictor() = default;

tools::Ibug68Points LandmarkPredictor::place(const cv::Mat& grey, const cv::Rect2d& box,
                                             double scale) const {
  cv::Mat searched = grey;
  if (scale != 1.0) {
    cv::resize(grey, searched, cv::Size(), scale, scale, cv::INTER_LINEAR);
  }
  const dlib::cv_image<unsigned char> image(searched);
  const cv::Rect2d scaled_box(box.x * scale, box.y * scale, box.width * scale, box.height * scale);
  const dlib::full_object_detection shape = forests_->predictor(image, dlib_box(scaled_box));
  tools::Ibug68Points points;
  for (unsigned long part = 0; part < shape.num_parts(); ++part) {
    // Parts are whole pixels of the scaled picture, so at scale 2 a part at 301 comes back as
    // 150.5.
    points[part] = Eigen::Vector2f(static_cast<float>(shape.part(part).x() / scale),
                                   static_cast<float>(shape.part(part).y() / scale));
  }
  return points;
}

}  // namespace facefit::photo
