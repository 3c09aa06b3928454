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
#include "report/fit_report.h"

// A fit drawn over the picture it came from, so a person can judge it at a glance.
namespace facefit::photo {

struct OverlayFace {
  std::shared_ptr<const FaceModel> model;
  const FitFrame* frame = nullptr;  // the intrinsics the fit used
  const tools::FittedFace* fit = nullptr;
  // The fitted landmarks' projections (drawn) and the quality of the fit (in the caption), for
  // an accepted fit only.
  const tools::LandmarkReprojection* reprojection = nullptr;
  const FitQuality* quality = nullptr;
  const std::vector<Eigen::Vector2f>* detected_points = nullptr;  // in the detector's layout
  std::optional<cv::Rect2d> box;
  std::string label;  // drawn by the box, e.g. "1"
};

// Where image points land in the picture drawn on: (point - origin) * zoom. The identity for the
// photo itself; an enlarged part of it for an inset.
struct OverlayView {
  Eigen::Vector2f origin = Eigen::Vector2f::Zero();
  float zoom = 1.0f;
  Eigen::Vector2f to_drawing(const Eigen::Vector2f& point) const { return (point - origin) * zoom; }
};

// Draws on a BGR picture: the fitted mesh's camera-facing triangles, shaded and translucent
// (with their edges when the face is drawn large), the face box, the detector's points as
// green dots and the fitted landmarks' projections as red rings. Marks scale with the face as
// drawn so they stay readable on small and large faces.
void draw_fit(cv::Mat& picture, const OverlayFace& face, const OverlayView& view = {});

// The face enlarged to inset_size x inset_size pixels from the untouched picture, for drawing a
// small face's fit where it can be judged; `view` is set to map image points into it. Empty
// when the face has no box.
cv::Mat face_inset(const cv::Mat& original, const OverlayFace& face, int inset_size,
                   OverlayView& view);

// Copies the inset into the top corner of the picture away from `avoid` (the face), framed.
// Nothing happens when it does not fit.
void place_inset(cv::Mat& picture, const cv::Mat& inset, const cv::Rect2d& avoid);

// One caption line for a face: yaw, pitch and roll, depth, the reprojection RMS and its share of
// the face size, and "POOR FIT" when the quality flag is set; "not fitted" otherwise.
std::string fit_caption(const OverlayFace& face);

// The lines in a dark band along the bottom of the picture, the text sized to the picture width.
void draw_caption(cv::Mat& picture, const std::vector<std::string>& lines);

}  // namespace facefit::photo
