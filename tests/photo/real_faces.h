#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "facefit.h"
#include "model/face_model.h"
#include "photo/dlib_face_detector.h"
#include "support/test_models.h"

// The public data the photo tests run on: the Surrey Face Model imported from models/surrey-face-model/,
// dlib's shape predictor, and real pictures from Debian packages.
namespace facefit::photo_test {

// skimage's astronaut (python3-skimage) and OpenCV's sample data (opencv-doc).
std::string astronaut_path();
std::string messi_path();
std::string megamind_path();

// The imported SFM, in memory and as a model file, made once per test process.
std::shared_ptr<const FaceModel> sfm_model();
const std::string& sfm_model_path();

// One detector for the process (reading the predictor takes a while).
const photo::DlibFaceDetector& face_detector();

// The picture, or a failed test naming the package that ships it.
cv::Mat read_picture(const std::string& path);

// A fitter of the SFM model file, released with the object.
class SfmFitter {
 public:
  SfmFitter();
  ~SfmFitter() { FIT_EXP_Destroy(&handle_); }
  SfmFitter(const SfmFitter&) = delete;
  SfmFitter& operator=(const SfmFitter&) = delete;
  FitHandle get() const { return handle_; }

 private:
  FitHandle handle_ = nullptr;
};

}  // namespace facefit::photo_test
