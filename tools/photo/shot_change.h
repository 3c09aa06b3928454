#pragma once

#include <opencv2/core.hpp>

// Cuts between shots. A subject tracked by box overlap alone would be carried across a cut onto
// whoever's face happens to sit where the last one was, and its smoothed pose and averaged
// identity with it.
namespace facefit::photo {

class ShotChangeDetector {
 public:
  // A cut changes most of the picture at once: the mean absolute grey-level difference from the
  // previous frame, compared at a width of 160 px, is above this. On OpenCV's Megamind clip its
  // three cuts measure 41..45 and every other frame at most 5 (a talking head, a slow camera).
  explicit ShotChangeDetector(double min_mean_difference = 20.0)
      : min_mean_difference_(min_mean_difference) {}

  // True when `frame` (BGR or grey) starts a new shot; false for the first frame.
  bool is_cut(const cv::Mat& frame);

  // The mean absolute difference of the last frame from the one before it (0 for the first).
  double last_difference() const { return last_difference_; }

 private:
  double min_mean_difference_;
  cv::Mat previous_;
  double last_difference_ = 0.0;
};

}  // namespace facefit::photo
