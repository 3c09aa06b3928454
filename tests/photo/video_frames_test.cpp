// Reading a video frame by frame: a damaged frame is skipped and reported, the frames after it
// are read; a file cut off ends where it ends; the frame range is honoured.

#include "photo/video_frames.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "damaged_video.h"

namespace facefit::photo {
namespace {

using photo_test::kDamagedFrame;
using photo_test::kDamagedVideoFrames;

struct ReadVideo {
  std::vector<int> indices;
  std::vector<int> skipped_before;  // of every frame, in order
  std::vector<int> undecodable;
};

ReadVideo read_all(const std::string& path, int first_frame = 0, int frame_count = -1) {
  VideoFrames video(path, first_frame, frame_count);
  ReadVideo read;
  while (std::optional<VideoFrame> frame = video.next()) {
    read.indices.push_back(frame->index);
    read.skipped_before.insert(read.skipped_before.end(), frame->skipped_before.begin(),
                               frame->skipped_before.end());
    EXPECT_EQ(frame->picture.size(), cv::Size(320, 240));
    EXPECT_EQ(frame->grey.channels(), 1);
    EXPECT_DOUBLE_EQ(frame->time_seconds, frame->index / 10.0);
  }
  EXPECT_FALSE(video.next());
  read.undecodable = video.undecodable_frames();
  return read;
}

std::vector<int> range(int first, int end, int left_out = -1) {
  std::vector<int> numbers;
  for (int i = first; i < end; ++i) {
    if (i != left_out) {
      numbers.push_back(i);
    }
  }
  return numbers;
}

class VideoFramesTest : public ::testing::Test {
 protected:
  // One file per process: ctest runs the cases of this fixture side by side.
  std::string path_ =
      ::testing::TempDir() + "facefit-video-frames-" + std::to_string(::getpid()) + ".avi";
  void TearDown() override { std::remove(path_.c_str()); }
};

TEST_F(VideoFramesTest, ReadsEveryFrameOfAWholeVideo) {
  photo_test::write_test_video(path_);
  const ReadVideo read = read_all(path_);
  EXPECT_EQ(read.indices, range(0, kDamagedVideoFrames));
  EXPECT_TRUE(read.undecodable.empty());
}

TEST_F(VideoFramesTest, ADamagedFrameIsSkippedAndTheRestRead) {
  photo_test::write_test_video(path_, kDamagedFrame);
  const ReadVideo read = read_all(path_);
  EXPECT_EQ(read.indices, range(0, kDamagedVideoFrames, kDamagedFrame));
  EXPECT_EQ(read.skipped_before, std::vector<int>{kDamagedFrame});
  EXPECT_EQ(read.undecodable, std::vector<int>{kDamagedFrame});
}

TEST_F(VideoFramesTest, ACutOffFileEndsWhereItsFramesEnd) {
  photo_test::write_test_video(path_, -1, 8);
  const ReadVideo read = read_all(path_);
  EXPECT_EQ(read.indices, range(0, 8));
  EXPECT_TRUE(read.undecodable.empty());
}

TEST_F(VideoFramesTest, TheFrameRangeIsHonoured) {
  photo_test::write_test_video(path_, kDamagedFrame);
  EXPECT_EQ(read_all(path_, 3, 4).indices, (std::vector<int>{3, 4, 6}));
  EXPECT_EQ(read_all(path_, 7).indices, range(7, kDamagedVideoFrames));
  EXPECT_THROW(VideoFrames(path_, kDamagedVideoFrames + 1, -1), std::runtime_error);
}

}  // namespace
}  // namespace facefit::photo
