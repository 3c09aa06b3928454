#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "landmarks/ibug68_adapter.h"

// dlib's 68-point shape predictor (a cascade of regression forests, Kazemi and Sullivan 2014):
// given a face box, it places the 68 points of the ibug 300-W layout. The file is about 100 MB
// and takes about a second to read, so one predictor is read per process and shared; placing
// points reads it only, so any number of threads may use one predictor at once.
namespace facefit::photo {

constexpr const char* kDefaultShapePredictorPath =
    "/usr/share/dlib/shape_predictor_68_face_landmarks.dat";

class LandmarkPredictor {
 public:
  // Throws std::runtime_error naming the file when it is not a 68-point dlib shape predictor.
  explicit LandmarkPredictor(const std::string& path = kDefaultShapePredictorPath);
  ~LandmarkPredictor();
  LandmarkPredictor(const LandmarkPredictor&) = delete;
  LandmarkPredictor& operator=(const LandmarkPredictor&) = delete;

  // The 68 points of the face in `box` (image pixels, 0 at the first pixel's centre) of a grey
  // picture. With `scale` above 1 the points are placed on the picture scaled by it and scaled
  // back: dlib places whole pixels, so a small face keeps more of its precision.
  tools::Ibug68Points place(const cv::Mat& grey, const cv::Rect2d& box, double scale = 1.0) const;

 private:
  struct Forests;
  std::unique_ptr<Forests> forests_;
};

// The grey picture detection and landmarks read (the picture itself when it is grey already).
cv::Mat grey_picture(const cv::Mat& picture);

}  // namespace facefit::photo
