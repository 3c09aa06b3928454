#include "photo/shot_change.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace facefit::photo {
namespace {

// Frames are compared at this width: enough to see the picture change, cheap to compute, and
// blurred enough that noise and fine texture hardly count.
constexpr int kComparedWidth = 160;

cv::Mat small_grey(const cv::Mat& frame) {
  cv::Mat grey;
  if (frame.channels() == 1) {
    grey = frame;
  } else {
    cv::cvtColor(frame, grey, frame.channels() == 4 ? cv::COLOR_BGRA2GRAY : cv::COLOR_BGR2GRAY);
  }
  const int height = std::max(1, grey.rows * kComparedWidth / std::max(grey.cols, 1));
  cv::Mat small;
  cv::resize(grey, small, cv::Size(kComparedWidth, height), 0.0, 0.0, cv::INTER_AREA);
  return small;
}

}  // namespace

bool ShotChangeDetector::is_cut(const cv::Mat& frame) {
  cv::Mat current = small_grey(frame);
  last_difference_ = 0.0;
  if (!previous_.empty() && previous_.size() == current.size()) {
    cv::Mat difference;
    cv::absdiff(current, previous_, difference);
    last_difference_ = cv::mean(difference)[0];
  }
  previous_ = current;
  return last_difference_ > min_mean_difference_;
}

}  // namespace facefit::photo
