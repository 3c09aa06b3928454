#include "photo/fit_overlay.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "geometry/projection.h"
#include "model/camera.h"
#include "report/head_pose.h"

namespace facefit::photo {
namespace {

const cv::Scalar kMeshColour(255, 220, 150);  // BGR: light blue
const cv::Scalar kDetectedColour(60, 220, 60);
const cv::Scalar kFittedColour(40, 40, 255);
const cv::Scalar kBoxColour(0, 200, 255);
const cv::Scalar kPoorColour(0, 0, 255);
constexpr double kMeshOpacity = 0.45;
// Drawing happens on a grid this many times finer than a pixel (OpenCV's fixed-point shift), so
// sub-pixel positions are kept.
constexpr int kSubPixelBits = 4;

cv::Point fine_point(const Eigen::Vector2f& point, const OverlayView& view) {
  const Eigen::Vector2f drawn = view.to_drawing(point) * static_cast<float>(1 << kSubPixelBits);
  return {static_cast<int>(std::lround(drawn.x())), static_cast<int>(std::lround(drawn.y()))};
}

bool drawable(const Eigen::Vector2f& point) {
  // Far outside the picture a point says nothing and would overflow the fixed-point grid.
  return point.allFinite() && point.cwiseAbs().maxCoeff() < 1.0e6f;
}

// Drawing pixels per mark unit: a face 200 px across as drawn gets 1-px lines and 2-px dots.
// Below 0.5 the marks of a small face would merge into one blot.
double mark_unit(const OverlayFace& face, const cv::Mat& picture, const OverlayView& view) {
  const double size = face.box ? std::max(face.box->width, face.box->height) : 0.25 * picture.cols;
  return std::max(size * view.zoom / 200.0, 0.5);
}

// One camera-facing triangle of the fitted mesh, ready to paint.
struct PaintedTriangle {
  std::array<cv::Point, 3> corners;  // on the fine grid
  float depth = 0.0f;                // camera-space z of its centre
  float light = 0.0f;                // 0..1, how squarely it faces the camera
};

// The camera-facing triangles, far to near. A triangle's outward side is the one facing away
// from the mesh centroid, which holds for a head-shaped mesh whatever the file's winding order.
std::vector<PaintedTriangle> camera_facing_triangles(const OverlayFace& face,
                                                     const OverlayView& view) {
  const FaceModel& model = *face.model;
  const Eigen::VectorXf mesh =
      tools::face_mesh(model, face.fit->identity_coeffs, face.fit->expression_coeffs);
  const CameraIntrinsics camera = tools::frame_camera(*face.frame);
  const PoseMatrix& pose = face.fit->pose;
  const ProjectionMatrix projection = make_projection_matrix(make_camera_matrix(camera), pose);
  const bool orthographic = is_scaled_orthographic(camera);
  const Eigen::Index vertex_count = mesh.size() / 3;
  Eigen::Vector3f centroid = Eigen::Vector3f::Zero();
  for (Eigen::Index vertex = 0; vertex < vertex_count; ++vertex) {
    centroid += mesh.segment<3>(3 * vertex);
  }
  centroid /= static_cast<float>(std::max<Eigen::Index>(vertex_count, 1));

  std::vector<PaintedTriangle> triangles;
  for (const Triangle& triangle : model.triangles) {
    Eigen::Vector3f corners[3];
    for (int corner = 0; corner < 3; ++corner) {
      corners[corner] = mesh.segment<3>(3 * static_cast<Eigen::Index>(triangle[corner]));
    }
    const Eigen::Vector3f centre = (corners[0] + corners[1] + corners[2]) / 3.0f;
    Eigen::Vector3f normal = (corners[1] - corners[0]).cross(corners[2] - corners[0]);
    if (normal.dot(centre - centroid) < 0.0f) {
      normal = -normal;
    }
    const Eigen::Vector3f camera_normal = (pose.topLeftCorner<3, 3>() * normal).normalized();
    const Eigen::Vector3f camera_centre = camera_space_point(pose, centre);
    const Eigen::Vector3f line_of_sight =
        orthographic ? Eigen::Vector3f(0.0f, 0.0f, 1.0f) : camera_centre.normalized();
    const float facing = -camera_normal.dot(line_of_sight);
    if (!(facing > 0.0f) || (!orthographic && !(camera_centre.z() > 0.0f))) {
      continue;
    }
    PaintedTriangle painted;
    bool inside = true;
    for (int corner = 0; corner < 3; ++corner) {
      const Eigen::Vector2f image = project_point(projection, corners[corner]);
      inside = inside && drawable(image);
      painted.corners[static_cast<std::size_t>(corner)] = fine_point(image, view);
    }
    if (!inside) {
      continue;
    }
    painted.depth = camera_centre.z();
    painted.light = facing;
    triangles.push_back(painted);
  }
  std::sort(triangles.begin(), triangles.end(),
            [](const PaintedTriangle& a, const PaintedTriangle& b) { return a.depth > b.depth; });
  return triangles;
}

// Shaded, far to near so the nearer surface covers what it hides, then blended over the picture
// so the face stays visible beneath; the triangle edges are drawn too when the face is large
// enough for them not to merge.
void draw_mesh(cv::Mat& picture, const OverlayFace& face, const OverlayView& view, double unit) {
  cv::Mat layer = picture.clone();
  const bool edges = unit >= 1.5;
  for (const PaintedTriangle& triangle : camera_facing_triangles(face, view)) {
    const double light = 0.35 + 0.65 * triangle.light;
    const cv::Scalar colour = kMeshColour * light;
    cv::fillConvexPoly(layer, triangle.corners.data(), 3, colour, cv::LINE_AA, kSubPixelBits);
    if (edges) {
      const cv::Point* polygon = triangle.corners.data();
      const int corner_count = 3;
      cv::polylines(layer, &polygon, &corner_count, 1, true, kMeshColour * (0.6 * light), 1,
                    cv::LINE_AA, kSubPixelBits);
    }
  }
  cv::addWeighted(layer, kMeshOpacity, picture, 1.0 - kMeshOpacity, 0.0, picture);
}

std::string number(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

void draw_fit(cv::Mat& picture, const OverlayFace& face, const OverlayView& view) {
  if (picture.type() != CV_8UC3 || face.fit == nullptr || face.frame == nullptr || !face.model) {
    throw std::invalid_argument("draw_fit needs a BGR picture, a model, a frame and a fit");
  }
  const double unit = mark_unit(face, picture, view);
  const int line = std::max(1, static_cast<int>(std::lround(unit)));
  if (face.fit->accepted) {
    draw_mesh(picture, face, view, unit);
  }
  if (face.box) {
    const bool poor = face.quality != nullptr && face.quality->poor;
    const Eigen::Vector2f corner = view.to_drawing(
        Eigen::Vector2f(static_cast<float>(face.box->x), static_cast<float>(face.box->y)));
    const cv::Rect2d box(corner.x(), corner.y(), face.box->width * view.zoom,
                         face.box->height * view.zoom);
    cv::rectangle(picture, box, poor ? kPoorColour : kBoxColour, line, cv::LINE_AA);
    if (!face.label.empty()) {
      cv::putText(picture, face.label,
                  cv::Point(static_cast<int>(box.x), static_cast<int>(box.y - 4.0 * unit)),
                  cv::FONT_HERSHEY_SIMPLEX, std::max(0.6 * unit, 0.4), kBoxColour, line,
                  cv::LINE_AA);
    }
  }
  if (face.detected_points != nullptr) {
    for (const Eigen::Vector2f& point : *face.detected_points) {
      if (drawable(point)) {
        cv::circle(picture, fine_point(point, view),
                   static_cast<int>(std::lround(1.5 * unit * (1 << kSubPixelBits))),
                   kDetectedColour, cv::FILLED, cv::LINE_AA, kSubPixelBits);
      }
    }
  }
  if (face.reprojection != nullptr) {
    for (const Eigen::Vector2f& point : face.reprojection->projected_px) {
      if (drawable(point)) {
        cv::circle(picture, fine_point(point, view),
                   static_cast<int>(std::lround(2.5 * unit * (1 << kSubPixelBits))), kFittedColour,
                   line, cv::LINE_AA, kSubPixelBits);
      }
    }
  }
}

std::string fit_caption(const OverlayFace& face) {
  std::string text = face.label.empty() ? "" : face.label + ": ";
  if (face.fit == nullptr || !face.fit->accepted) {
    return text + "not fitted";
  }
  const tools::HeadPose head = tools::head_pose_from_pose(face.fit->pose);
  text += "yaw " + number(head.yaw_degrees, 1) + "  pitch " + number(head.pitch_degrees, 1) +
          "  roll " + number(head.roll_degrees, 1) + " deg   depth " +
          number(head.translation.z(), 0);
  if (face.quality != nullptr) {
    text += "   RMS " + number(face.quality->rms_px, 2) + " px (" +
            number(100.0 * face.quality->relative_rms, 1) + "% of face)";
    if (face.quality->poor) {
      text += "  POOR FIT";
    }
  }
  return text;
}

cv::Mat face_inset(const cv::Mat& original, const OverlayFace& face, int inset_size,
                   OverlayView& view) {
  if (!face.box || face.box->width <= 0.0 || original.empty()) {
    return {};
  }
  // The box with room around it for the outline and the brows.
  const double side = 1.8 * std::max(face.box->width, face.box->height);
  const double centre_x = face.box->x + 0.5 * face.box->width;
  const double centre_y = face.box->y + 0.5 * face.box->height;
  view.zoom = static_cast<float>(inset_size / side);
  view.origin = Eigen::Vector2f(static_cast<float>(centre_x - 0.5 * side),
                                static_cast<float>(centre_y - 0.5 * side));
  // Enlarged from the untouched picture, so only this inset's marks are drawn on it.
  const cv::Matx23d to_inset(view.zoom, 0.0, -view.zoom * view.origin.x(), 0.0, view.zoom,
                             -view.zoom * view.origin.y());
  cv::Mat inset;
  cv::warpAffine(original, inset, to_inset, cv::Size(inset_size, inset_size), cv::INTER_CUBIC,
                 cv::BORDER_CONSTANT, cv::Scalar(40, 40, 40));
  return inset;
}

void place_inset(cv::Mat& picture, const cv::Mat& inset, const cv::Rect2d& avoid) {
  if (inset.empty() || inset.cols + 8 > picture.cols || inset.rows + 8 > picture.rows) {
    return;
  }
  // The top corner farther from the face, so the inset never hides the face it shows.
  const double face_centre = avoid.x + 0.5 * avoid.width;
  const int x = face_centre < 0.5 * picture.cols ? picture.cols - inset.cols - 4 : 4;
  const cv::Rect where(x, 4, inset.cols, inset.rows);
  inset.copyTo(picture(where));
  cv::rectangle(picture, where, cv::Scalar(255, 255, 255), 2);
}

void draw_caption(cv::Mat& picture, const std::vector<std::string>& lines) {
  if (lines.empty()) {
    return;
  }
  // As large as reads well, but small enough for the longest line to fit the width.
  double scale = std::clamp(picture.cols / 1000.0, 0.4, 1.5);
  for (const std::string& line : lines) {
    int unused = 0;
    const int width = cv::getTextSize(line, cv::FONT_HERSHEY_SIMPLEX, 1.0, 1, &unused).width;
    scale = std::min(scale, 0.95 * (picture.cols - 12) / std::max(width, 1));
  }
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
