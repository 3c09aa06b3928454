#include "photo/photo_overlay.h"

#include <algorithm>
#include <string>

namespace facefit::photo {
namespace {

// A face drawn smaller than half the inset (which covers this many face sizes) also gets an
// enlarged inset, so its fit can be judged.
constexpr double kInsetMargin = 1.8;

bool needs_inset(const OverlayFace& face, int inset_size) {
  return face.box && std::max(face.box->width, face.box->height) * 2.0 < inset_size / kInsetMargin;
}

}  // namespace

void draw_photo_overlay(cv::Mat& picture, const std::vector<OverlayFace>& faces) {
  const cv::Mat original = picture.clone();
  const int inset_size = std::min(picture.cols, picture.rows) / 2;
  std::vector<std::string> captions;
  cv::Mat inset;
  for (std::size_t i = 0; i < faces.size(); ++i) {
    draw_fit(picture, faces[i]);
    captions.push_back(fit_caption(faces[i]));
    if (i == 0 && needs_inset(faces[i], inset_size)) {
      OverlayView view;
      inset = face_inset(original, faces[i], inset_size, view);
      draw_fit(inset, faces[i], view);
    }
  }
  if (faces.empty()) {
    captions.push_back("no face found");
  } else if (faces.front().box) {
    place_inset(picture, inset, *faces.front().box);
  }
  draw_caption(picture, captions);
}

}  // namespace facefit::photo
