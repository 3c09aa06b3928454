#include "photo/dlib_face_detector.h"

#include <algorithm>
#include <cmath>

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/imgproc.hpp>

namespace facefit::photo {

struct DlibFaceDetector::Scanner {
  // The detector keeps scratch state while it scans, so a const detect() needs it mutable.
  mutable dlib::frontal_face_detector detector = dlib::get_frontal_face_detector();
};

namespace {

cv::Mat scaled(const cv::Mat& picture, double factor) {
  if (factor == 1.0) {
    return picture;
  }
  cv::Mat result;
  cv::resize(picture, result, cv::Size(), factor, factor,
             factor < 1.0 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return result;
}

}  // namespace

DlibFaceDetector::DlibFaceDetector(const std::string& shape_predictor_path)
    : DlibFaceDetector(std::make_shared<const LandmarkPredictor>(shape_predictor_path)) {}

DlibFaceDetector::DlibFaceDetector(std::shared_ptr<const LandmarkPredictor> predictor)
    : predictor_(std::move(predictor)), scanner_(std::make_unique<Scanner>()) {}

DlibFaceDetector::~DlibFaceDetector() = default;

std::vector<DetectedFace> DlibFaceDetector::detect(const cv::Mat& picture,
                                                   const DetectionSettings& settings) const {
  const cv::Mat grey = grey_picture(picture);
  std::vector<DetectedFace> faces;
  for (int upsampling = 0; upsampling <= settings.max_upsampling && faces.empty(); ++upsampling) {
    const double factor = settings.detection_scale * std::ldexp(1.0, upsampling);
    // The landmarks go on the picture doubled as often, which is at least as large.
    const double largest = std::max(factor, std::ldexp(1.0, upsampling));
    if (upsampling > 0 && largest * grey.cols * largest * grey.rows > kMaxSearchedPixels) {
      break;
    }
    const cv::Mat searched = scaled(grey, factor);
    const dlib::cv_image<unsigned char> image(searched);
    std::vector<dlib::rect_detection> detections;
    scanner_->detector(image, detections);
    for (const dlib::rect_detection& detection : detections) {
      DetectedFace face;
      const dlib::rectangle& r = detection.rect;
      face.box =
          cv::Rect2d(r.left() / factor, r.top() / factor, r.width() / factor, r.height() / factor);
      face.score = detection.detection_confidence;
      face.upsampling = upsampling;
      face.layout = &ibug68_layout();
      faces.push_back(face);
    }
  }
  std::sort(faces.begin(), faces.end(),
            [](const DetectedFace& a, const DetectedFace& b) { return a.score > b.score; });

  // The landmarks go on the picture the face was found in, doubled as often, so a small face
  // gets the predictor's full resolution.
  for (DetectedFace& face : faces) {
    face.points = point_list(predictor_->place(grey, face.box, std::ldexp(1.0, face.upsampling)));
  }
  return faces;
}

}  // namespace facefit::photo
