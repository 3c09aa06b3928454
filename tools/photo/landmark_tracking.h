#pragma once

#include <opencv2/core.hpp>

#include "landmarks/ibug68_adapter.h"
#include "photo/landmark_predictor.h"

// Following a face's 68 points from frame to frame without the face detector: the predictor is
// given a box derived from the previous frame's points, shaped like the box the detector gives
// for such points, since the predictor was trained on the detector's boxes.
namespace facefit::photo {

// Measured on the 406 faces dlib's detector finds in the Megamind clip, skimage's astronaut,
// OpenCV's messi5 and dlib's example faces: the detector's (square) box has a side of 3.03 times
// the root mean square distance of its 68 points from their mean, and its centre lies 0.18 of
// that distance above their mean. The box so predicted misses the detector's by 0.05 of its side
// at the centre and 0.065 in size, on average: the points' mean and spread follow a turned face
// better than their bounding box (0.10 at the centre), whose sides are the outline's far points.
constexpr double kBoxPerPointSpread = 3.03;
constexpr double kBoxRisePerPointSpread = 0.18;

// The square box the detector would give for a face with these points.
cv::Rect2d box_from_points(const tools::Ibug68Points& points);

// The predictor's points vary with the box by more than the face moves between frames (a box
// 5 % off moves them by 2 px and more on a 150-px face), and that variation is most of the
// frame-to-frame jitter of a tracked fit. Averaged over boxes shifted around the given one, they
// vary less: `samples` boxes of its size, their centres 0.04 of its side away in directions
// evenly spread around it (one sample: the box itself). `scale` as in LandmarkPredictor::place.
// On the Megamind clip, 2 samples take the median frame-to-frame rotation change of the tracked
// fits from 2.7 to 2.2 degrees, 4 samples to 1.9, for 2 and 4 times the predictor's time.
constexpr double kBoxSampleShift = 0.04;
tools::Ibug68Points place_in_boxes(const LandmarkPredictor& predictor, const cv::Mat& grey,
                                   const cv::Rect2d& box, int samples, double scale = 1.0);

}  // namespace facefit::photo
