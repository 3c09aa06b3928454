#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "report/head_pose.h"

// A plot of the head pose over a video: yaw, pitch and roll against the frame number.
namespace facefit::photo {

struct PlotFrame {
  int frame = 0;
  std::optional<tools::HeadPose> raw;       // none where the subject was not fitted
  std::optional<tools::HeadPose> smoothed;  // drawn bold over the raw curve when present
  bool new_track = false;                   // marked by a dashed vertical line
};

// A BGR picture `width` x `height` (at least 200 x 150), frames in order.
cv::Mat pose_plot(const std::vector<PlotFrame>& frames, const std::string& title, int width = 1200,
                  int height = 500);

}  // namespace facefit::photo
