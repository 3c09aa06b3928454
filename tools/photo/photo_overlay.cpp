/*
 * Draws the fits of all faces in a picture, then captions them. Each face is turned into an
 * overlay description that points at the caller's data, drawn, and given a label. The first face
 * may also get an enlarged inset, pasted in once all the faces are drawn. The caption comes last,
 * with its text shrunk and its lines rewrapped while it takes up too much height.
 */
#include "photo/photo_overlay.h"

#include <algorithm>
#include <optional>
#include <string>

#include <opencv2/imgproc.hpp>

namespace facefit::photo {
namespace {

// A face drawn smaller than half the inset (which covers this many face sizes) also gets an
// enlarged inset, so its fit can be judged.
constexpr double kInsetMargin = 1.8;
constexpr const char* kLabelSeparator = "    ";
constexpr double kMostCaptionShare = 0.2;
constexpr double kSmallestCaptionScale = 0.35;
constexpr double kCaptionShrink = 0.85;

// With a 540-px inset, a face whose longer side is under 150 px qualifies. A face without a box
// does not, so face_inset gets a box to enlarge.
bool needs_inset(const OverlayFace& face, int inset_size) {
  return face.box && std::max(face.box->width, face.box->height) * 2.0 < inset_size / kInsetMargin;
}

OverlayFace overlay_face(const std::shared_ptr<const FaceModel>& model, const PictureFace& face,
                         std::size_t index) {
  OverlayFace overlay;
  overlay.model = model;
  overlay.frame = face.fitted;
  overlay.fit = face.fit;
  overlay.reprojection = face.reprojection;
  overlay.quality = face.quality;
  if (face.detection != nullptr) {
    // This borrows the detection's own vector, so the PictureFace's data must outlive the overlay.
    overlay.detected_points = &face.detection->points;
    overlay.box = face.detection->box;
  }
  overlay.label = std::to_string(index + 1);
  return overlay;
}

int text_width(const std::string& text, double scale) {
  int baseline = 0;
  return cv::getTextSize(text, cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline).width;
}

}  // namespace

std::vector<std::string> caption_lines(const std::string& legend,
                                       const std::vector<std::string>& labels, int width,
                                       double scale) {
  std::vector<std::string> lines = {legend};
  std::string line;
  for (const std::string& label : labels) {
    const std::string longer = line.empty() ? label : line + kLabelSeparator + label;
    // A label is moved to a new line only when the current one already holds something, so a label
    // wider than the picture still gets a line and no empty line is added.
    if (!line.empty() && text_width(longer, scale) > width - 12) {
      lines.push_back(line);
      line = label;
    } else {
      line = longer;
    }
  }
  if (!line.empty()) {
    lines.push_back(line);
  }
  return lines;
}

void draw_picture_faces(cv::Mat& picture, const std::shared_ptr<const FaceModel>& model,
                        const std::vector<PictureFace>& faces) {
  if (faces.empty()) {
    draw_caption(picture, {"no face found"});
    return;
  }
  // A plain cv::Mat copy would share its pixels with the picture, and the inset would then show
  // the meshes drawn below.
  const cv::Mat original = picture.clone();
  const int inset_size = std::min(picture.cols, picture.rows) / 2;
  std::vector<std::string> labels;
  cv::Mat inset;
  std::optional<cv::Rect2d> inset_face;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    const OverlayFace face = overlay_face(model, faces[i], i);
    draw_fit(picture, face);
    labels.push_back(compact_label(face));
    if (i == 0 && needs_inset(face, inset_size)) {
      OverlayView view;
      // This sets `view`, so it has to run before the fit is drawn into the inset.
      inset = face_inset(original, face, inset_size, view);
      draw_fit(inset, face, view);
      inset_face = face.box;
    }
  }
  // Placed after the loop so that the fits of later faces are not drawn over the inset.
  if (inset_face) {
    place_inset(picture, inset, *inset_face);
  }
  // With many faces the text shrinks until the caption covers at most a fifth of the picture (or
  // reaches the smallest size that reads).
  double scale = caption_scale(picture.cols);
  std::vector<std::string> lines =
      caption_lines(overlay_legend(*model), labels, picture.cols, scale);
  // The next scale is tested before it is used, so shrinking does not pass the smallest size: from
  // 0.4 the next would be 0.34, below 0.35, and the text stays at 0.4.
  while (scale * kCaptionShrink >= kSmallestCaptionScale &&
         caption_line_height(scale) * static_cast<double>(lines.size()) >
             kMostCaptionShare * picture.rows) {
    scale *= kCaptionShrink;
    // Smaller text fits more labels on a line, so wrapping again can also lower the number of
    // lines the loop tests.
    lines = caption_lines(overlay_legend(*model), labels, picture.cols, scale);
  }
  draw_caption(picture, lines, scale);
}

}  // namespace facefit::photo
