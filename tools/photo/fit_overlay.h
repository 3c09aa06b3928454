#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "facefit.h"
#include "model/face_model.h"
#include "photo/fit_quality.h"
#include "synthesis/fit_report.h"

// A fit drawn over the picture it came from, so a person can judge it at a glance.
namespace facefit::photo {

struct OverlayFace {
  std::shared_ptr<const FaceModel> model;
  const FitFrame* frame = nullptr;  // the intrinsics the fit used
  const tools::FittedFace* fit = nullptr;
  // The landmarks' fitted projections and the fit's quality, for an accepted fit only.
  const tools::LandmarkReprojection* reprojection = nullptr;
  const FitQuality* quality = nullptr;
  const std::array<Eigen::Vector2f, 68>* detected_points = nullptr;
  std::optional<cv::Rect2d> box;
  std::string label;  // drawn by the box, e.g. "1"
};

// Draws on a BGR picture: the fitted mesh's camera-facing triangles as a translucent wireframe,
// the face box, the detector's 68 points as green dots and the fitted landmarks' projections as
// red rings. Marks scale with the face so they stay readable on small and large faces.
void draw_fit(cv::Mat& picture, const OverlayFace& face);

// One caption line for a face: yaw, pitch and roll, depth, the reprojection RMS and its share of
// the face size, and "POOR FIT" when the quality flag is set; "not fitted" otherwise.
std::string fit_caption(const OverlayFace& face);

// The lines in a dark band along the bottom of the picture, the text sized to the picture width.
void draw_caption(cv::Mat& picture, const std::vector<std::string>& lines);

}  // namespace facefit::photo
