/*
 * Picks the subject's box in each frame, by overlap with the last box while a track holds and by
 * the highest score otherwise. The last box and the count of missed frames carry over between
 * calls, so frames must be passed in order.
 */
#include "photo/subject_tracker.h"

#include <stdexcept>

namespace facefit::photo {

double box_overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double intersection = (a & b).area();
  const double union_area = a.area() + b.area() - intersection;
  // Two empty boxes have no union and give 0, not a division by zero.
  return union_area > 0.0 ? intersection / union_area : 0.0;
}

TrackStep SubjectTracker::step(const std::vector<cv::Rect2d>& boxes,
                               const std::vector<double>& scores) {
  if (boxes.size() != scores.size()) {
    throw std::invalid_argument("one detector score per face box");
  }
  TrackStep result;
  if (last_box_) {
    double best_overlap = settings_.min_overlap;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const double overlap = box_overlap(*last_box_, boxes[i]);
      if (overlap >= best_overlap) {
        best_overlap = overlap;
        result.face = static_cast<int>(i);
      }
    }
  }
  // With max_missed_frames at 5, five frames in a row return no face; the sixth may start a new
  // track.
  if (!result.face && (!last_box_ || missed_frames_ >= settings_.max_missed_frames)) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (!result.face || scores[i] > scores[static_cast<std::size_t>(*result.face)]) {
        result.face = static_cast<int>(i);
      }
    }
    result.new_track = result.face.has_value();
  }
  if (result.face) {
    last_box_ = boxes[static_cast<std::size_t>(*result.face)];
    missed_frames_ = 0;
  } else {
    ++missed_frames_;
  }
  return result;
}

}  // namespace facefit::photo
