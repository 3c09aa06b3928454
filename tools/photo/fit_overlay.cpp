#include "photo/fit_overlay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "synthesis/fit_picture.h"
#include "synthesis/head_pose.h"

namespace facefit::photo {
namespace {

const cv::Scalar kMeshColour(255, 230, 160);  // BGR: light blue
const cv::Scalar kDetectedColour(60, 220, 60);
const cv::Scalar kFittedColour(40, 40, 255);
const cv::Scalar kBoxColour(0, 200, 255);
const cv::Scalar kPoorColour(0, 0, 255);
constexpr double kMeshOpacity = 0.45;
// Drawing happens on a grid this many times finer than a pixel (OpenCV's fixed-point shift), so
// sub-pixel positions are kept.
constexpr int kSubPixelBits = 4;

cv::Point fine_point(const Eigen::Vector2f& point) {
  const float scale = static_cast<float>(1 << kSubPixelBits);
  return {static_cast<int>(std::lround(point.x() * scale)),
          static_cast<int>(std::lround(point.y() * scale))};
}

bool drawable(const Eigen::Vector2f& point) {
  // Far outside the picture a point says nothing and would overflow the fixed-point grid.
  return point.allFinite() && point.cwiseAbs().maxCoeff() < 1.0e6f;
}

// Pixels per mark unit: a 200-px face draws with 1-px lines.
double mark_unit(const OverlayFace& face, const cv::Mat& picture) {
  const double size = face.box ? std::max(face.box->width, face.box->height) : 0.25 * picture.cols;
  return std::max(size / 200.0, 0.5);
}

void draw_mesh(cv::Mat& picture, const OverlayFace& face, double unit) {
  const Eigen::VectorXf mesh =
      tools::face_mesh(*face.model, face.fit->identity_coeffs, face.fit->expression_coeffs);
  cv::Mat layer = picture.clone();
  const int thickness = std::max(1, static_cast<int>(std::lround(unit * 0.8)));
  for (const tools::ImageTriangle& triangle : tools::front_facing_triangles(
           *face.model, tools::frame_camera(*face.frame), face.fit->pose, mesh)) {
    if (!std::all_of(triangle.begin(), triangle.end(), drawable)) {
      continue;
    }
    const cv::Point corners[3] = {fine_point(triangle[0]), fine_point(triangle[1]),
                                  fine_point(triangle[2])};
    const cv::Point* polygon = corners;
    const int corner_count = 3;
    cv::polylines(layer, &polygon, &corner_count, 1, true, kMeshColour, thickness, cv::LINE_AA,
                  kSubPixelBits);
  }
  cv::addWeighted(layer, kMeshOpacity, picture, 1.0 - kMeshOpacity, 0.0, picture);
}

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void draw_fit(cv::Mat& picture, const OverlayFace& face) {
  if (picture.type() != CV_8UC3 || face.fit == nullptr || face.frame == nullptr || !face.model) {
    throw std::invalid_argument("draw_fit needs a BGR picture, a model, a frame and a fit");
  }
  const double unit = mark_unit(face, picture);
  const int line = std::max(1, static_cast<int>(std::lround(unit)));
  if (face.fit->accepted) {
    draw_mesh(picture, face, unit);
  }
  if (face.box) {
    const bool poor = face.quality != nullptr && face.quality->poor;
    cv::rectangle(picture, *face.box, poor ? kPoorColour : kBoxColour, line, cv::LINE_AA);
    if (!face.label.empty()) {
      cv::putText(
          picture, face.label,
          cv::Point(static_cast<int>(face.box->x), static_cast<int>(face.box->y - 4.0 * unit)),
          cv::FONT_HERSHEY_SIMPLEX, 0.6 * unit, kBoxColour, line, cv::LINE_AA);
    }
  }
  if (face.detected_points != nullptr) {
    for (const Eigen::Vector2f& point : *face.detected_points) {
      if (drawable(point)) {
        cv::circle(picture, fine_point(point),
                   static_cast<int>(std::lround(2.0 * unit * (1 << kSubPixelBits))),
                   kDetectedColour, cv::FILLED, cv::LINE_AA, kSubPixelBits);
      }
    }
  }
  if (face.reprojection != nullptr) {
    for (const Eigen::Vector2f& point : face.reprojection->projected_px) {
      if (drawable(point)) {
        cv::circle(picture, fine_point(point),
                   static_cast<int>(std::lround(3.5 * unit * (1 << kSubPixelBits))), kFittedColour,
                   line, cv::LINE_AA, kSubPixelBits);
      }
    }
  }
}

std::string fit_caption(const OverlayFace& face) {
  std::string text = face.label.empty() ? "" : face.label + ": ";
  if (face.fit == nullptr || !face.fit->accepted || face.reprojection == nullptr) {
    return text + "not fitted";
  }
  const tools::HeadPose head = tools::head_pose_from_pose(face.fit->pose);
  text += "yaw " + number(head.yaw_degrees, 1) + "  pitch " + number(head.pitch_degrees, 1) +
          "  roll " + number(head.roll_degrees, 1) + " deg   depth " +
          number(head.translation.z(), 0) + "   RMS " + number(face.reprojection->rms_px, 2) +
          " px";
  if (face.quality != nullptr) {
    text += " (" + number(100.0 * face.quality->relative_rms, 1) + "% of face)";
    if (face.quality->poor) {
      text += "  POOR FIT";
    }
  }
  return text;
}

void draw_caption(cv::Mat& picture, const std::vector<std::string>& lines) {
  if (lines.empty()) {
    return;
  }
  const double scale = std::clamp(picture.cols / 1100.0, 0.35, 1.5);
  const int thickness = std::max(1, static_cast<int>(std::lround(scale * 1.5)));
  int baseline = 0;
  const cv::Size text_size =
      cv::getTextSize("Ag", cv::FONT_HERSHEY_SIMPLEX, scale, thickness, &baseline);
  const int line_height = text_size.height + baseline + thickness + 4;
  const int band = line_height * static_cast<int>(lines.size()) + 6;
  const cv::Rect band_box(0, std::max(0, picture.rows - band), picture.cols,
                          std::min(band, picture.rows));
  cv::Mat region = picture(band_box);
  cv::Mat dark(region.size(), region.type(), cv::Scalar(0, 0, 0));
  cv::addWeighted(dark, 0.6, region, 0.4, 0.0, region);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const cv::Point origin(6, band_box.y + 3 + line_height * static_cast<int>(i + 1) - baseline);
    cv::putText(picture, lines[i], origin, cv::FONT_HERSHEY_SIMPLEX, scale,
                cv::Scalar(255, 255, 255), thickness, cv::LINE_AA);
  }
}

}  // namespace facefit::photo
