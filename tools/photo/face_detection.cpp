/*
 * Finds faces in a picture and places 68 landmarks on each. The search runs over larger and larger
 * copies of the grey picture until one pass yields a face. Boxes are kept in the original
 * picture's pixels and sorted by score, then scaled up again for the shape predictor. The dlib
 * detector's scratch state changes during detect(), so calls on one object must not overlap.
 */
#include "photo/face_detection.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <dlib/image_processing.h>
#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

namespace facefit::photo {

struct FaceDetector::Models {
  // The detector keeps scratch state while it scans, so a const detect() needs it mutable.
  mutable dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
  mutable dlib::shape_predictor predictor;
};

namespace {

// A single-channel picture comes back sharing the caller's pixels, so the result must only be
// read.
cv::Mat grey_of(const cv::Mat& picture) {
  if (picture.channels() == 1) {
    return picture;
  }
  cv::Mat grey;
  cv::cvtColor(picture, grey, picture.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  return grey;
}

cv::Mat scaled(const cv::Mat& picture, double factor) {
  if (factor == 1.0) {
    return picture;
  }
  cv::Mat result;
  cv::resize(picture, result, cv::Size(), factor, factor,
             factor < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return result;
}

// dlib counts the right and bottom edges as part of the rectangle, hence the - 1: x 10 and width
// 20 give 10..29, again 20 wide.
dlib::rectangle dlib_box(const cv::Rect2d& box) {
  return {std::lround(box.x), std::lround(box.y), std::lround(box.x + box.width - 1),
          std::lround(box.y + box.height - 1)};
}

}  // namespace

FaceDetector::FaceDetector(const std::string& shape_predictor_path)
    : models_(std::make_unique<Models>()) {
  try {
    dlib::deserialize(shape_predictor_path) >> models_->predictor;
  } catch (const std::exception& error) {
    throw std::runtime_error(shape_predictor_path +
                             ": not a dlib shape predictor: " + error.what());
  }
  // A file can load properly and still hold another point count; detect() relies on 68 when it
  // indexes face.points by part.
  if (models_->predictor.num_parts() != 68) {
    throw std::runtime_error(shape_predictor_path + ": predicts " +
                             std::to_string(models_->predictor.num_parts()) +
                             " points, not the 68 of the ibug layout");
  }
}

FaceDetector::~FaceDetector() = default;

std::vector<DetectedFace> FaceDetector::detect(const cv::Mat& picture,
                                               const DetectionSettings& settings) const {
  const cv::Mat grey = grey_of(picture);
  std::vector<DetectedFace> faces;
  for (int upsampling = 0; upsampling <= settings.max_upsampling && faces.empty(); ++upsampling) {
    const double factor = settings.detection_scale * std::ldexp(1.0, upsampling);
    // The landmarks go on the picture doubled as often, which is at least as large.
    const double largest = std::max(factor, std::ldexp(1.0, upsampling));
    // The first pass runs whatever the size. At detection_scale 1 a 4000 x 3000 picture may be
    // doubled once (48 million pixels), but a second doubling would take 192 million, over the
    // limit of about 67 million, so the search ends there.
    if (upsampling > 0 && largest * grey.cols * largest * grey.rows > kMaxSearchedPixels) {
      break;
    }
    const cv::Mat searched = scaled(grey, factor);
    // The dlib image only wraps the pixels of the Mat, which must outlive it.
    const dlib::cv_image<unsigned char> image(searched);
    std::vector<dlib::rect_detection> detections;
    models_->detector(image, detections);
    for (const dlib::rect_detection& detection : detections) {
      DetectedFace face;
      const dlib::rectangle& r = detection.rect;
      face.box =
          cv::Rect2d(r.left() / factor, r.top() / factor, r.width() / factor, r.height() / factor);
      face.score = detection.detection_confidence;
      face.upsampling = upsampling;
      faces.push_back(face);
    }
  }
  std::sort(faces.begin(), faces.end(),
            [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });

  // The landmarks go on the picture the face was found in, doubled as often, so a small face
  // gets the predictor's full resolution; they are scaled back to the picture's pixels.
  for (DetectedFace& face : faces) {
    // detection_scale is left out here: a face found in the first pass at scale 0.5 still gets its
    // landmarks at factor 1.
    const double factor = std::ldexp(1.0, face.upsampling);
    const cv::Mat searched = scaled(grey, factor);
    const dlib::cv_image<unsigned char> image(searched);
    const cv::Rect2d box(face.box.x * factor, face.box.y * factor, face.box.width * factor,
                         face.box.height * factor);
    const dlib::full_object_detection shape = models_->predictor(image, dlib_box(box));
    for (unsigned long part = 0; part < shape.num_parts(); ++part) {
      // Parts are whole pixels of the enlarged picture, so a part at 101 with factor 2 lands at
      // 50.5.
      face.points[part] = Eigen::Vector2f(static_cast<float>(shape.part(part).x() / factor),
                                          static_cast<float>(shape.part(part).y() / factor));
    }
  }
  return faces;
}

}  // namespace facefit::photo
