// The detector's search over a picture and its doublings: a face found at the picture's size does
// not end the search, so a small face beside it is found on the doubled picture, and a face found
// on both is kept once.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "photo/dlib_face_detector.h"
#include "real_faces.h"

namespace facefit::photo {
namespace {

TEST(FaceDetectionTest, ASmallFaceBesideALargeOneIsFoundOnTheDoubledPicture) {
  cv::Mat picture = photo_test::read_picture(photo_test::astronaut_path());
  const std::vector<DetectedFace> alone = photo_test::face_detector().detect(picture);
  ASSERT_EQ(alone.size(), 1u);
  // Her face and hair at 0.4 times its size (about 40 px, below what the detector finds
  // undoubled), put on the suit at the lower left.
  const cv::Rect around(150, 40, 150, 170);
  cv::Mat small;
  cv::resize(picture(around), small, cv::Size(), 0.4, 0.4, cv::INTER_AREA);
  const cv::Rect pasted(30, 380, small.cols, small.rows);
  small.copyTo(picture(pasted));

  DetectionSettings settings;
  settings.max_upsampling = 1;
  const std::vector<DetectedFace> faces = photo_test::face_detector().detect(picture, settings);
  ASSERT_EQ(faces.size(), 2u) << "the large face once, the small one once";
  const auto large = std::find_if(faces.begin(), faces.end(),
                                  [](const DetectedFace& face) { return face.upsampling == 0; });
  const auto found_small = std::find_if(
      faces.begin(), faces.end(), [](const DetectedFace& face) { return face.upsampling == 1; });
  ASSERT_NE(large, faces.end());
  ASSERT_NE(found_small, faces.end());
  EXPECT_GT((large->box & alone.front().box).area(), 0.8 * alone.front().box.area());
  EXPECT_GT((found_small->box & cv::Rect2d(pasted)).area(), 0.5 * found_small->box.area());

  settings.max_upsampling = 0;
  EXPECT_EQ(photo_test::face_detector().detect(picture, settings).size(), 1u);
}

}  // namespace
}  // namespace facefit::photo
