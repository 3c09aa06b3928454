#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "photo/face_landmark_detector.h"
#include "photo/landmark_predictor.h"

// Faces and their 68 landmarks in a picture: dlib's frontal face detector (HOG features and a
// linear classifier) finds the boxes, the shared 68-point predictor places the points in each
// (ibug68_layout). A face's score is the detector's margin: above 0 is a face, larger is surer.
namespace facefit::photo {

// The most pixels a picture is enlarged to for the search: 2^26 (8192 x 8192). The search takes
// about 8 bytes per pixel searched, so a large picture is doubled only while it stays within this.
constexpr std::uint64_t kMaxSearchedPixels = std::uint64_t{1} << 26;

// Detectors for other threads are made from the same predictor, which is read once.
class DlibFaceDetector : public FaceLandmarkDetector {
 public:
  // Reads the predictor; throws std::runtime_error naming the file when it cannot be read.
  explicit DlibFaceDetector(const std::string& shape_predictor_path = kDefaultShapePredictorPath);
  explicit DlibFaceDetector(std::shared_ptr<const LandmarkPredictor> predictor);
  ~DlibFaceDetector() override;
  DlibFaceDetector(const DlibFaceDetector&) = delete;
  DlibFaceDetector& operator=(const DlibFaceDetector&) = delete;

  const LandmarkLayout& layout() const override { return ibug68_layout(); }

  std::vector<DetectedFace> detect(const cv::Mat& picture,
                                   const DetectionSettings& settings = {}) const override;

  const std::shared_ptr<const LandmarkPredictor>& predictor() const { return predictor_; }

 private:
  struct Scanner;
  std::shared_ptr<const LandmarkPredictor> predictor_;
  std::unique_ptr<Scanner> scanner_;
};

}  // namespace facefit::photo
