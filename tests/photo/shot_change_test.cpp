#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "photo/shot_change.h"

namespace facefit::photo {
namespace {

// A lit scene with a bright disc that moves a little each frame, then a cut to another scene.
cv::Mat scene(int frame, bool second_shot) {
  cv::Mat picture(240, 320, CV_8UC3,
                  second_shot ? cv::Scalar(30, 40, 50) : cv::Scalar(120, 110, 100));
  cv::circle(picture, cv::Point(100 + 3 * frame, 120), 40,
             second_shot ? cv::Scalar(200, 220, 240) : cv::Scalar(20, 20, 20), cv::FILLED);
  return picture;
}

TEST(ShotChangeDetectorTest, FindsTheCutAndNotTheMotion) {
  ShotChangeDetector detector;
  EXPECT_FALSE(detector.is_cut(scene(0, false)));  // the first frame starts nothing
  for (int frame = 1; frame < 10; ++frame) {
    EXPECT_FALSE(detector.is_cut(scene(frame, false))) << "frame " << frame;
  }
  EXPECT_TRUE(detector.is_cut(scene(10, true)));
  EXPECT_GT(detector.last_difference(), 20.0);
  EXPECT_FALSE(detector.is_cut(scene(11, true)));
  // Grey and colour frames are compared alike.
  cv::Mat grey;
  cv::cvtColor(scene(12, true), grey, cv::COLOR_BGR2GRAY);
  EXPECT_FALSE(detector.is_cut(grey));
}

}  // namespace
}  // namespace facefit::photo
