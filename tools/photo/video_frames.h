#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "photo/dlib_face_detector.h"
#include "photo/shot_change.h"

// A video read frame by frame, with what the reading side learns of each frame: its grey
// picture and whether it starts a new shot (both cheap, and both needed in order).
namespace facefit::photo {

struct VideoFrame {
  int index = 0;  // frame number in the video, from 0
  double time_seconds = 0.0;
  cv::Mat picture;  // BGR, as decoded
  cv::Mat grey;
  bool cut = false;                 // starts a new shot
  double decode_ms = 0.0;           // reading, decoding, the grey picture and the cut
  std::vector<int> skipped_before;  // frames just before this one that could not be decoded
  // The detector's faces, when it has searched this frame already (ahead of the frame's turn,
  // on another thread), and how long it took.
  std::optional<std::vector<DetectedFace>> detections;
  double detection_ms = 0.0;
};

// Frame rate assumed when the container does not state one.
constexpr double kFallbackFramesPerSecond = 25.0;

// A frame that fails to decode is counted and skipped, and the frames after it are read on: a
// damaged frame in the middle of a recording costs that frame, not the rest of the video. The
// video ends with a read that fails at or past the frame count its container states, or with
// this many failed reads in a row (a cut-off file, or a container that does not say its length).
constexpr int kMaxUndecodableRun = 25;

class VideoFrames {
 public:
  // Opens the video and skips to `first_frame`; at most `frame_count` frames are read (all when
  // negative). Throws std::runtime_error naming the file when it is no video OpenCV can read or
  // holds fewer frames than `first_frame`.
  VideoFrames(const std::string& path, int first_frame, int frame_count);

  // The next decoded frame, or none at the end. Decodes, makes the grey picture and compares the
  // frame with the one before for a cut.
  std::optional<VideoFrame> next();

  // The size of the first frame (read when the video is opened); empty when it has none.
  cv::Size frame_size() const { return frame_size_; }
  double frames_per_second() const { return fps_; }
  // The number of frames the container says the whole video holds (0 when it does not say).
  int stated_frames() const { return stated_end_; }
  // Frames that could not be decoded and were skipped, by frame number, in order.
  const std::vector<int>& undecodable_frames() const { return undecodable_; }

 private:
  bool may_read(int index) const;
  std::optional<VideoFrame> read_frame();

  cv::VideoCapture capture_;
  double fps_ = kFallbackFramesPerSecond;
  int stated_end_ = 0;
  int next_index_ = 0;
  int end_index_ = -1;  // exclusive; -1: until the video ends
  bool finished_ = false;
  std::vector<int> undecodable_;
  ShotChangeDetector shots_;
  std::optional<VideoFrame> first_;  // read ahead, for its size
  cv::Size frame_size_;
};

}  // namespace facefit::photo
