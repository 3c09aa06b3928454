#include "photo/video_frames.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "photo/landmark_predictor.h"

namespace facefit::photo {

VideoFrames::VideoFrames(const std::string& path, int first_frame, int frame_count)
    : capture_(path) {
  if (!capture_.isOpened()) {
    throw std::runtime_error(path + ": not a video OpenCV can read");
  }
  const double fps = capture_.get(cv::CAP_PROP_FPS);
  if (fps > 0.0 && fps < 1000.0) {
    fps_ = fps;
  }
  const double stated = capture_.get(cv::CAP_PROP_FRAME_COUNT);
  const int stated_in_video = stated > 0.0 && stated < 1e9 ? static_cast<int>(stated) : 0;
  stated_end_ = stated_in_video;
  // The frames before the first are passed over as the others are read: a damaged one among
  // them is one frame; only a run of failed reads, or the stated end, ends the video.
  int failures = 0;
  for (int frame = 0; frame < first_frame; ++frame) {
    if (capture_.grab()) {
      failures = 0;
      continue;
    }
    const bool past_end = stated_end_ > 0 && frame >= stated_end_;
    if (past_end || ++failures >= kMaxUndecodableRun) {
      throw std::runtime_error(path + ": has fewer than " + std::to_string(first_frame + 1) +
                               " frames");
    }
  }
  next_index_ = first_frame;
  if (frame_count >= 0) {
    end_index_ = first_frame + frame_count;
  }
  first_ = read_frame();
  if (first_) {
    frame_size_ = first_->picture.size();
  }
}

bool VideoFrames::may_read(int index) const {
  return end_index_ < 0 || index < end_index_;
}

std::optional<VideoFrame> VideoFrames::next() {
  if (first_) {
    std::optional<VideoFrame> frame = std::move(first_);
    first_.reset();
    return frame;
  }
  return read_frame();
}

std::optional<VideoFrame> VideoFrames::read_frame() {
  // Failed reads followed by a frame were damaged frames; failed reads that nothing follows are
  // the end of the video.
  // A read that fails where the container says the video ends is its end.
  std::vector<int> failed;
  while (!finished_ && may_read(next_index_) &&
         static_cast<int>(failed.size()) < kMaxUndecodableRun) {
    const auto start = std::chrono::steady_clock::now();
    VideoFrame frame;
    frame.index = next_index_++;
    if (!capture_.read(frame.picture) || frame.picture.empty()) {
      if (stated_end_ > 0 && frame.index >= stated_end_) {
        break;
      }
      failed.push_back(frame.index);
      continue;
    }
    undecodable_.insert(undecodable_.end(), failed.begin(), failed.end());
    frame.skipped_before = std::move(failed);
    frame.time_seconds = frame.index / fps_;
    frame.grey = grey_picture(frame.picture);
    frame.cut = shots_.is_cut(frame.grey);
    frame.decode_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    return frame;
  }
  finished_ = true;
  return std::nullopt;
}

}  // namespace facefit::photo
