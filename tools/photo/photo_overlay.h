#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "photo/fit_overlay.h"

// The overlay of a whole picture as `facefit photo --overlay` draws it, for every front end that
// shows a picture's fits.
namespace facefit::photo {

// Draws every face's fit on the BGR picture (surest face first), an enlarged inset of the first
// face when it is small next to the picture, and one caption line per face along the bottom
// ("no face found" when there is none). The picture keeps its size.
void draw_photo_overlay(cv::Mat& picture, const std::vector<OverlayFace>& faces);

}  // namespace facefit::photo
