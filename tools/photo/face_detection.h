#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "landmarks/ibug68_adapter.h"
#include "photo/landmark_predictor.h"

// Faces and their 68 landmarks in a picture: dlib's frontal face detector (HOG features and a
// linear classifier) finds the boxes, the shared 68-point predictor places the points in each.
namespace facefit::photo {

struct DetectedFace {
  cv::Rect2d box;              // image pixels
  double score = 0.0;          // the detector's margin: above 0 is a face, larger is surer
  int upsampling = 0;          // how many times the picture was doubled to find it
  tools::Ibug68Points points;  // ibug order, image pixels (0 at the first pixel)
};

// The most pixels a picture is enlarged to for the search: 2^26 (8192 x 8192). The search takes
// about 8 bytes per pixel searched, so a large picture is doubled only while it stays within this.
constexpr std::uint64_t kMaxSearchedPixels = std::uint64_t{1} << 26;

struct DetectionSettings {
  // When no face is found at the original size, the picture is doubled up to this many times (and
  // only while the doubled picture has at most kMaxSearchedPixels): the detector finds no face
  // smaller than about 80 px.
  int max_upsampling = 2;
  // Detect on a picture scaled by this factor (below 1 to save time on large frames); the
  // landmarks are always placed on the full-size picture.
  double detection_scale = 1.0;
};

// The detector keeps scratch state while it scans, so one detector serves one thread at a time;
// detectors for other threads are made from the same predictor, which is read once.
class FaceDetector {
 public:
  // Reads the predictor; throws std::runtime_error naming the file when it cannot be read.
  explicit FaceDetector(const std::string& shape_predictor_path = kDefaultShapePredictorPath);
  explicit FaceDetector(std::shared_ptr<const LandmarkPredictor> predictor);
  ~FaceDetector();
  FaceDetector(const FaceDetector&) = delete;
  FaceDetector& operator=(const FaceDetector&) = delete;

  // The faces in a BGR or grey picture, surest first.
  std::vector<DetectedFace> detect(const cv::Mat& picture,
                                   const DetectionSettings& settings = {}) const;

  const std::shared_ptr<const LandmarkPredictor>& predictor() const { return predictor_; }

 private:
  struct Scanner;
  std::shared_ptr<const LandmarkPredictor> predictor_;
  std::unique_ptr<Scanner> scanner_;
};

}  // namespace facefit::photo
