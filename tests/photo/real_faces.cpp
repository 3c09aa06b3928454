/*
 * Supplies the photo tests with picture paths, a face model and a detector, building the model
 * file and the detector on first use and sharing them through function-local statics.
 */
#include "real_faces.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include "eos_import/sfm_fixture.h"
#include "synthesis/model_file_writer.h"

namespace facefit::photo_test {

std::string astronaut_path() {
  return "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
}

std::string messi_path() {
  return "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
}

std::string megamind_path() {
  return "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";
}

std::shared_ptr<const FaceModel> sfm_model() {
  return testing::sfm_model();
}

// The static keeps the file object, and so the returned reference, alive until the process ends.
const std::string& sfm_model_path() {
  static const testing::TemporaryFile file(tools::encode_face_model(*sfm_model()));
  return file.path();
}

const photo::DlibFaceDetector& face_detector() {
  static const photo::DlibFaceDetector detector;
  return detector;
}

// imread reports failure by an empty picture; the test is marked failed but goes on with it.
cv::Mat read_picture(const std::string& path) {
  cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
  EXPECT_FALSE(picture.empty()) << path
                                << ": missing (python3-skimage and opencv-doc ship the test data)";
  return picture;
}

SfmFitter::SfmFitter() {
  EXPECT_EQ(FIT_EXP_Create(&handle_, sfm_model_path().c_str()), FIT_OK);
}

}  // namespace facefit::photo_test
