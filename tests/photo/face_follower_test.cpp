// The face follower on frames of OpenCV's Megamind clip: where the detector searches, when the
// subject is lost, and the threaded pipeline against one thread.

#include "photo/face_follower.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "photo/video_pipeline.h"
#include "real_faces.h"

namespace facefit::photo {
namespace {

using photo_test::megamind_path;

const CameraIntrinsics kMegamindCamera{720.0f, 720.0f, 360.0f, 264.0f};

std::vector<VideoFrame> clip_frames(int first_frame, int count) {
  VideoFrames video(megamind_path(), first_frame, count);
  std::vector<VideoFrame> frames;
  while (std::optional<VideoFrame> frame = video.next()) {
    frames.push_back(std::move(*frame));
  }
  EXPECT_EQ(frames.size(), static_cast<std::size_t>(count));
  return frames;
}

FaceFollower make_follower(const FollowSettings& settings = {}) {
  return FaceFollower(photo_test::sfm_model(), photo_test::face_detector().predictor(),
                      kMegamindCamera, settings);
}

std::vector<FollowedFrame> follow_all(const std::vector<VideoFrame>& frames) {
  FaceFollower follower = make_follower();
  std::vector<FollowedFrame> followed;
  for (const VideoFrame& frame : frames) {
    followed.push_back(follower.follow(frame));
  }
  return followed;
}

bool trusted(const FollowedFrame& followed) {
  return followed.subject && followed.subject->fit.trusted;
}

// Frames 90..129 hold the cut at 98: the detector searches the first frame, every tenth, the cut
// and the frame after any fit that was not trusted, and only those.
TEST(FaceFollowerTest, SearchesOnScheduleAtACutAndAfterAnUntrustedFit) {
  const std::vector<VideoFrame> frames = clip_frames(90, 40);
  const std::vector<FollowedFrame> followed = follow_all(frames);
  int searches = 0;
  for (std::size_t i = 0; i < followed.size(); ++i) {
    const bool scheduled = i % 10 == 0 || frames[i].cut;
    const bool after_untrusted = i > 0 && !trusted(followed[i - 1]);
    EXPECT_EQ(followed[i].detector_ran, scheduled || after_untrusted) << "frame " << 90 + i;
    EXPECT_EQ(followed[i].new_track, i == 0 || frames[i].index == 98) << "frame " << 90 + i;
    searches += followed[i].detector_ran ? 1 : 0;
  }
  EXPECT_TRUE(frames[8].cut);
  EXPECT_EQ(followed.back().track, 1);
  EXPECT_LT(searches, 10);
}

// Painted over, the face gives the predictor nothing to follow: the fit there is not trusted and
// the next frame is searched; the face found again continues nothing (it is gone).
TEST(FaceFollowerTest, AFitThatIsNotTrustedRestartsTheSearch) {
  std::vector<VideoFrame> frames = clip_frames(1, 26);
  const cv::Rect face_region(150, 100, 300, 330);
  for (std::size_t i = 20; i < frames.size(); ++i) {
    cv::rectangle(frames[i].picture, face_region, cv::Scalar(60, 40, 40), cv::FILLED);
    frames[i].grey = grey_picture(frames[i].picture);
  }
  const std::vector<FollowedFrame> followed = follow_all(frames);
  for (std::size_t i = 1; i < 20; ++i) {
    ASSERT_TRUE(trusted(followed[i])) << "frame " << frames[i].index;
  }
  ASSERT_TRUE(followed[20].subject);
  EXPECT_FALSE(followed[20].subject->detected);
  EXPECT_FALSE(followed[20].subject->fit.trusted);
  for (std::size_t i = 21; i < frames.size(); ++i) {
    EXPECT_TRUE(followed[i].detector_ran) << "frame " << frames[i].index;
    EXPECT_FALSE(followed[i].subject && followed[i].subject->fit.trusted)
        << "frame " << frames[i].index;
  }
}

// Checks that find no face where the points are followed (given to the follower as what its
// detector found) lose the face on the second in a row; the search on the next frame finds it
// again, and its track, identity and all, goes on.
TEST(FaceFollowerTest, TwoChecksWithoutTheFaceLoseIt) {
  std::vector<VideoFrame> frames = clip_frames(1, 25);
  for (const std::size_t check : {10, 20}) {
    frames[check].detections = std::vector<DetectedFace>{};
  }
  const std::vector<FollowedFrame> followed = follow_all(frames);
  ASSERT_TRUE(followed[10].subject);
  EXPECT_FALSE(followed[10].subject->detected);  // one check without it: still followed
  EXPECT_TRUE(followed[19].subject);
  EXPECT_FALSE(followed[20].subject);  // the second: lost
  EXPECT_TRUE(followed[21].detector_ran);
  ASSERT_TRUE(followed[21].subject);
  EXPECT_TRUE(followed[21].subject->detected);
  EXPECT_FALSE(followed[21].new_track);
  EXPECT_EQ(followed[21].subject->fit.face.identity_coeffs,
            followed[19].subject->fit.face.identity_coeffs);
  EXPECT_TRUE(followed[22].subject && !followed[22].subject->detected);
}

// The pipeline on several threads hands the sink the same frames, followed the same way, as on
// one: the searches done ahead and the outputs prepared on other threads change nothing.
TEST(FaceFollowerTest, ThreadedPipelineFollowsAsOneThreadDoes) {
  struct Written {
    FollowedFrame followed;
    cv::Mat picture;
  };
  const auto run = [](int threads) {
    VideoFrames video(megamind_path(), 92, 30);
    FollowSettings settings;
    settings.smooth = true;
    FaceFollower follower = make_follower(settings);
    std::vector<Written> written;
    FollowedFrameSink sink;
    sink.prepare = [](VideoFrame& frame, FollowedFrame& followed) {
      if (followed.subject) {
        cv::rectangle(frame.picture, followed.subject->landmarks.box, cv::Scalar(0, 255, 0));
      }
    };
    sink.write = [&](VideoFrame& frame, FollowedFrame& followed) {
      written.push_back({followed, frame.picture.clone()});
    };
    follow_video(video, follower, threads, sink);
    return written;
  };
  const std::vector<Written> one = run(1);
  const std::vector<Written> several = run(4);
  ASSERT_EQ(one.size(), 30u);
  ASSERT_EQ(several.size(), one.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    const FollowedFrame& a = one[i].followed;
    const FollowedFrame& b = several[i].followed;
    EXPECT_EQ(a.index, b.index);
    EXPECT_EQ(a.detector_ran, b.detector_ran) << a.index;
    EXPECT_EQ(a.faces, b.faces) << a.index;
    EXPECT_EQ(a.track, b.track) << a.index;
    ASSERT_EQ(a.subject.has_value(), b.subject.has_value()) << a.index;
    if (a.subject) {
      EXPECT_EQ(std::memcmp(&a.subject->fit.fitted, &b.subject->fit.fitted, sizeof(FitFrame)), 0)
          << a.index;
    }
    ASSERT_EQ(a.smoothed.has_value(), b.smoothed.has_value()) << a.index;
    if (a.smoothed) {
      EXPECT_EQ(a.smoothed->pose, b.smoothed->pose) << a.index;
    }
    EXPECT_EQ(cv::norm(one[i].picture, several[i].picture, cv::NORM_INF), 0.0) << a.index;
  }
}

}  // namespace
}  // namespace facefit::photo
