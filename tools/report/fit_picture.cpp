/*
 * Builds an SVG text that compares a fit with the observed landmarks. The entry point checks its
 * input, computes mesh and reprojection for an accepted fit, chooses a canvas from the camera or
 * the observed points, and then appends the layers from back to front: background, mesh,
 * landmarks, caption. A null reprojection pointer stands for a frame that was not fitted and makes
 * the helpers leave out the fitted parts. The canvas carries the stroke and font sizes, so the
 * marks and the reserved caption band follow the picture's scale.
 */
#include "report/fit_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <vector>

#include <Eigen/Geometry>

#include "geometry/projection.h"
#include "model/camera.h"
#include "report/head_pose.h"
#include "report/triangle_indices.h"
#include "synthesis/frame_synthesiser.h"

namespace facefit::tools {
namespace {

// The legend in caption() calls the first two colours orange and blue, so they must change
// together with that text.
constexpr const char* kContourColour = "#e66101";
constexpr const char* kInnerColour = "#1f78b4";
constexpr const char* kResidualColour = "#444444";
constexpr const char* kMeshColour = "#b8c2cc";
// Around the landmarks of a frame without an image size: this fraction of their extent.
constexpr double kBoundingBoxMargin = 0.1;
// Must equal the number of lines caption() returns, as the height of the band below the image is
// computed from it.
constexpr int kCaptionLines = 3;

// The visible area in the frame's pixel coordinates; left and top can be negative when it is a box
// around points.
struct Canvas {
  double left = 0.0;
  double top = 0.0;
  double width = 0.0;
  double height = 0.0;  // of the image, without the caption band
  double unit = 1.0;    // stroke and dot sizes scale with the picture
  double font_size = 12.0;
};

// Fixed-point text for SVG attributes and the caption. The output is limited to the buffer, which
// has ample room for a float coordinate: the largest has 39 digits before the point.
std::string number(double value, int decimals = 1) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Makes text fit for both XML content and quoted attributes. A line break becomes '?', so a title
// cannot add lines to the caption. The cast to unsigned char matters where char is signed: bytes
// of multi-byte UTF-8 characters would otherwise be negative, compare below 0x20 and be replaced.
std::string escape_xml(const std::string& text) {
  std::string escaped;
  for (const char c : text) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      default:
        // Control characters are not allowed in XML 1.0 text.
        escaped += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return escaped;
}

// Box around the finite points, with a margin on each side. Points spanning x 10 to 210 and y 20
// to 120 get a margin of 20, so the box starts at (-10, 0) and measures 240 by 140. Stroke and
// font sizes keep their defaults here; picture_canvas sets them.
Canvas bounding_canvas(const std::vector<Eigen::Vector2f>& points) {
  double min_x = std::numeric_limits<double>::infinity();
  double min_y = min_x;
  double max_x = -min_x;
  double max_y = -min_x;
  for (const Eigen::Vector2f& point : points) {
    // A single NaN or infinite coordinate would otherwise spoil the limits for the whole picture.
    if (!point.allFinite()) {
      continue;
    }
    min_x = std::min(min_x, double{point.x()});
    max_x = std::max(max_x, double{point.x()});
    min_y = std::min(min_y, double{point.y()});
    max_y = std::max(max_y, double{point.y()});
  }
  Canvas canvas;
  // With no finite point the limits are still the infinities they started from, with the minimum
  // above the maximum.
  if (!(min_x <= max_x)) {
    canvas.width = canvas.height = 100.0;  // nothing finite to frame
    return canvas;
  }
  // The margin is at least 1, so points that all coincide still give a 2 by 2 box and not an empty
  // one.
  const double margin = std::max(kBoundingBoxMargin * std::max(max_x - min_x, max_y - min_y), 1.0);
  canvas.left = min_x - margin;
  canvas.top = min_y - margin;
  canvas.width = (max_x - min_x) + 2 * margin;
  canvas.height = (max_y - min_y) + 2 * margin;
  return canvas;
}

// Takes the principal point as the image centre, so cx 320 and cy 240 give a 640 by 480 canvas
// starting at (0, 0). Without a usable principal point the canvas is the box around the points.
Canvas picture_canvas(const FitFrame& frame, const std::vector<Eigen::Vector2f>& points) {
  Canvas canvas;
  const CameraIntrinsics camera = frame_camera(frame);
  if (!is_scaled_orthographic(camera) && camera.cx > 0.0f && camera.cy > 0.0f &&
      std::isfinite(camera.cx) && std::isfinite(camera.cy)) {
    canvas.width = 2.0 * camera.cx;
    canvas.height = 2.0 * camera.cy;
  } else {
    canvas = bounding_canvas(points);
  }
  const double larger_side = std::max(canvas.width, canvas.height);
  // Marks scale with the face, so a small face in a large image stays readable when zoomed in,
  // and text with the picture.
  const Canvas face = bounding_canvas(points);
  // A face box 175 pixels across gives a unit of 0.5, hence dots of radius 1.5 and rings of radius
  // 2.5. The cap at the larger side keeps stray points far outside the image from inflating the
  // marks.
  canvas.unit = std::min(std::max(face.width, face.height), larger_side) / 350.0;
  canvas.font_size = larger_side / 55.0;
  return canvas;
}

// Each triangle's outward side is taken as the one facing away from the mesh's centroid, which
// holds for a head-shaped mesh whatever the file's winding order.
bool faces_camera(const Eigen::Vector3f* model_corners, const Eigen::Vector3f& mesh_centroid,
                  const PoseMatrix& pose, bool scaled_orthographic) {
  // The length of the normal does not matter, since only signs of dot products and of z are used
  // below. A triangle without area has a zero normal, fails the strict comparisons and is not
  // drawn.
  const Eigen::Vector3f model_normal =
      (model_corners[1] - model_corners[0]).cross(model_corners[2] - model_corners[0]);
  const Eigen::Vector3f model_centre = (model_corners[0] + model_corners[1] + model_corners[2]) / 3;
  const float outward = model_normal.dot(model_centre - mesh_centroid) >= 0.0f ? 1.0f : -1.0f;
  // A normal is a direction, so only the rotation block is applied and the translation is left
  // out.
  const Eigen::Vector3f camera_normal = outward * (pose.topLeftCorner<3, 3>() * model_normal);
  if (scaled_orthographic) {
    return camera_normal.z() < 0.0f;  // the camera looks along +Z
  }
  const Eigen::Vector3f camera_centre = camera_space_point(pose, model_centre);
  // Under perspective the line of sight differs per triangle, so the normal is compared with the
  // ray from the camera to the triangle's centre. A normal (0, 0, -1) at centre (0, 0, 500) gives
  // -500 and faces the camera. The depth test drops triangles behind the camera.
  return camera_centre.z() > 0.0f && camera_normal.dot(camera_centre) < 0.0f;
}

// Joins the camera-facing triangles into the data of a single path element, each as a closed piece
// such as "M10.0 20.0L30.0 20.0L20.0 40.0Z". Only back faces are dropped: a front face hidden
// behind another part of the mesh is still drawn. The triangle indices must have been checked
// against the mesh beforehand, because they address it directly.
std::string wireframe_path(const FaceModel& model, const FitFrame& frame, const PoseMatrix& pose,
                           const Eigen::VectorXf& mesh) {
  const CameraIntrinsics camera = frame_camera(frame);
  const ProjectionMatrix projection = make_projection_matrix(make_camera_matrix(camera), pose);
  const bool scaled_orthographic = is_scaled_orthographic(camera);
  const Eigen::Index vertex_count = mesh.size() / 3;
  Eigen::Vector3f mesh_centroid = Eigen::Vector3f::Zero();
  for (Eigen::Index vertex = 0; vertex < vertex_count; ++vertex) {
    mesh_centroid += mesh.segment<3>(3 * vertex);
  }
  // The lower bound of 1 avoids a division by zero for an empty mesh.
  mesh_centroid /= static_cast<float>(std::max<Eigen::Index>(vertex_count, 1));
  std::string path;
  for (const Triangle& triangle : model.triangles) {
    Eigen::Vector3f corners[3];
    for (int corner = 0; corner < 3; ++corner) {
      corners[corner] = mesh.segment<3>(3 * static_cast<Eigen::Index>(triangle[corner]));
    }
    if (!faces_camera(corners, mesh_centroid, pose, scaled_orthographic)) {
      continue;
    }
    for (int corner = 0; corner < 3; ++corner) {
      const Eigen::Vector2f image = project_point(projection, corners[corner]);
      path += (corner == 0 ? "M" : "L") + number(image.x()) + " " + number(image.y());
    }
    path += "Z";
  }
  return path;
}

// Landmarks are numbered with the outline first, so one comparison tells the groups apart;
// landmark_colour uses the same split.
std::string landmark_class(int landmark) {
  return landmark < kContourLandmarkCount ? "contour" : "inner";
}

std::string landmark_colour(int landmark) {
  return landmark < kContourLandmarkCount ? kContourColour : kInnerColour;
}

// Returns three lines separated by line breaks, fitted or not. Only the title comes from outside
// and needs escaping; the numbers and fixed phrases contain no XML special characters.
std::string caption(const FitPictureInput& input, const LandmarkReprojection* reprojection) {
  std::string first = escape_xml(input.title);
  std::string second;
  if (reprojection == nullptr) {
    first += ": not fitted";
    second = "the library answered with the identity pose and zero coefficients";
  } else {
    const HeadPose head = head_pose_from_pose(input.fit->pose);
    second = "yaw " + number(head.yaw_degrees) + "°, pitch " + number(head.pitch_degrees) +
             "°, roll " + number(head.roll_degrees) + "°; translation (" +
             number(head.translation.x(), 2) + ", " + number(head.translation.y(), 2) + ", " +
             number(head.translation.z(), 2) + "); landmark RMS " +
             number(reprojection->rms_px, 2) + " px";
  }
  const std::string legend =
      std::string("dots: observed, rings: fitted, lines: fitted to observed;") +
      " orange: outline, blue: inner landmarks";
  return first + "\n" + second + "\n" + legend;
}

// Writes one text element per line, below the image. For an image 480 high starting at 0 and a
// font size of 10, the baselines are 493, 507 and 521, inside the total height of 530.4 that
// fit_picture_svg reserves.
void append_caption(std::string& svg, const Canvas& canvas, const std::string& text) {
  svg += "<g class=\"caption\" font-family=\"sans-serif\" font-size=\"" + number(canvas.font_size) +
         "\" fill=\"#222222\">\n";
  double baseline = canvas.top + canvas.height + 1.3 * canvas.font_size;
  std::size_t start = 0;
  while (start <= text.size()) {
    // After the last line find() returns npos, which min() turns into the text's length; start
    // then moves one past it and ends the loop.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    svg += "<text x=\"" + number(canvas.left + 0.5 * canvas.font_size) + "\" y=\"" +
           number(baseline) + "\">" + text.substr(start, end - start) + "</text>\n";
    baseline += 1.4 * canvas.font_size;
    start = end + 1;
  }
  svg += "</g>\n";
}

// SVG paints in document order, so the residual lines come first and the dots and rings lie over
// them. Both point sets are indexed by landmark and must hold kLandmarkCount entries.
void append_landmarks(std::string& svg, const Canvas& canvas,
                      const std::vector<Eigen::Vector2f>& observed,
                      const LandmarkReprojection* reprojection) {
  const std::string stroke = number(canvas.unit * 1.2, 2);
  if (reprojection != nullptr) {
    svg += "<g class=\"residuals\" stroke=\"" + std::string(kResidualColour) +
           "\" stroke-width=\"" + stroke + "\">\n";
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      const Eigen::Vector2f& from = reprojection->projected_px[landmark];
      const Eigen::Vector2f& to = observed[landmark];
      svg += "<line class=\"residual\" x1=\"" + number(from.x(), 2) + "\" y1=\"" +
             number(from.y(), 2) + "\" x2=\"" + number(to.x(), 2) + "\" y2=\"" + number(to.y(), 2) +
             "\"/>\n";
    }
    svg += "</g>\n";
  }
  svg += "<g class=\"observed-landmarks\">\n";
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    svg += "<circle class=\"observed " + landmark_class(landmark) + "\" cx=\"" +
           number(observed[landmark].x(), 2) + "\" cy=\"" + number(observed[landmark].y(), 2) +
           "\" r=\"" + number(canvas.unit * 3.0, 2) + "\" fill=\"" + landmark_colour(landmark) +
           "\"/>\n";
  }
  svg += "</g>\n";
  if (reprojection != nullptr) {
    svg += "<g class=\"fitted-landmarks\" fill=\"none\" stroke-width=\"" + stroke + "\">\n";
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      const Eigen::Vector2f& fitted = reprojection->projected_px[landmark];
      // Ring and dot stay distinguishable when they coincide: at unit 1 the ring's inner edge is
      // at 4.4 (radius 5 less half the 1.2 stroke), outside the dot's radius of 3.
      svg += "<circle class=\"fitted " + landmark_class(landmark) + "\" cx=\"" +
             number(fitted.x(), 2) + "\" cy=\"" + number(fitted.y(), 2) + "\" r=\"" +
             number(canvas.unit * 5.0, 2) + "\" stroke=\"" + landmark_colour(landmark) + "\"/>\n";
    }
    svg += "</g>\n";
  }
}

// Reorders the frame's points, stored as x, y pairs, into landmark order, so that entry i belongs
// to the same landmark as projected_px[i].
std::vector<Eigen::Vector2f> observed_points(const FitFrame& frame) {
  std::vector<Eigen::Vector2f> points;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const int point = frame_point_of_landmark(landmark);
    points.emplace_back(frame.points[2 * point], frame.points[2 * point + 1]);
  }
  return points;
}

}  // namespace

std::string fit_picture_svg(const FitPictureInput& input) {
  if (!input.model || input.frame == nullptr || input.fit == nullptr) {
    throw std::invalid_argument("fit_picture_svg needs a model, a frame and a fit");
  }
  // Checked before any drawing, because wireframe_path reads the mesh at these indices without a
  // check of its own.
  if (const auto problem = triangle_index_problem(*input.model)) {
    throw std::invalid_argument("cannot draw the mesh: " + *problem);
  }
  const FitFrame& frame = *input.frame;
  const FittedFace& fit = *input.fit;
  std::vector<Eigen::Vector2f> observed = observed_points(frame);
  Eigen::VectorXf mesh;
  LandmarkReprojection reprojection;
  // A rejected fit holds the identity pose and zero coefficients; drawing those would show a face
  // that was never fitted to this frame.
  if (fit.accepted) {
    mesh = face_mesh(*input.model, fit.identity_coeffs, fit.expression_coeffs);
    reprojection = reproject_landmarks(input.model, frame, fit.pose, mesh);
  }
  const LandmarkReprojection* fitted = fit.accepted ? &reprojection : nullptr;
  // Framed on the observations: a fit that went astray must not shrink the frame to a dot.
  const Canvas canvas = picture_canvas(frame, observed);
  // The caption band takes 3.6 lines of 1.4 font sizes, or 5.04 font sizes; the extra 0.6 leaves
  // room under the last baseline.
  const double total_height = canvas.height + (kCaptionLines + 0.6) * 1.4 * canvas.font_size;

  std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  // The viewBox starts at the canvas's own corner, so the marks can be written in frame pixels
  // without shifting them, even where those are negative.
  svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + number(canvas.width, 0) +
         "\" height=\"" + number(total_height, 0) + "\" viewBox=\"" + number(canvas.left) + " " +
         number(canvas.top) + " " + number(canvas.width) + " " + number(total_height) + "\">\n";
  svg += "<title>facefit: " + escape_xml(input.title) + "</title>\n";
  svg += "<rect class=\"background\" x=\"" + number(canvas.left) + "\" y=\"" + number(canvas.top) +
         "\" width=\"" + number(canvas.width) + "\" height=\"" + number(total_height) +
         "\" fill=\"#ffffff\"/>\n";
  svg += "<rect class=\"image\" x=\"" + number(canvas.left) + "\" y=\"" + number(canvas.top) +
         "\" width=\"" + number(canvas.width) + "\" height=\"" + number(canvas.height) +
         "\" fill=\"#f7f7f2\"/>\n";
  // The mesh goes in before the landmarks so that its lines do not cover them.
  if (fitted != nullptr) {
    svg += "<path class=\"mesh\" fill=\"none\" stroke=\"" + std::string(kMeshColour) +
           "\" stroke-width=\"" + number(canvas.unit * 0.6, 2) +
           "\" stroke-linejoin=\"round\" d=\"" +
           wireframe_path(*input.model, frame, fit.pose, mesh) + "\"/>\n";
  }
  append_landmarks(svg, canvas, observed, fitted);
  append_caption(svg, canvas, caption(input, fitted));
  svg += "</svg>\n";
  return svg;
}

}  // namespace facefit::tools
