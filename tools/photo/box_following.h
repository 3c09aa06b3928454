#pragma once

#include <opencv2/core.hpp>

#include "photo/landmark_predictor.h"

// How much of a move of its box the shape predictor's points follow. On a face the points are
// held by the eyes, brows, nose, mouth and jaw, and a box moved by a tenth of its side moves them
// by a small part of that; in a box on no face (a wall, one eye, the space between two heads, a
// face cut by the picture's edge) nothing holds them, and they move with the box. The predictor
// always draws a face-like shape, so the points alone cannot say whether a face is there; how
// they follow the box can.
namespace facefit::photo {

// The box is moved by this share of its side in each of four directions (left, right, up, down).
constexpr double kFollowingShift = 0.1;

// The mean over the four moves and the 68 points of each point's displacement along the move,
// over the move's length: about 0 for points that stay put, 1 for points that move with the box.
// `scale` as in LandmarkPredictor::place. Four more placements of the predictor.
double box_following(const LandmarkPredictor& predictor, const cv::Mat& grey, const cv::Rect2d& box,
                     double scale = 1.0);

}  // namespace facefit::photo
