#pragma once

#include <optional>
#include <vector>

#include <opencv2/core.hpp>

// Follows one subject through a video by its face box: in each frame, the detected face whose box
// overlaps the subject's last box most, not simply the face the detector is surest of, so a
// second person in the picture does not steal the track.
namespace facefit::photo {

// Intersection over union of two boxes, 0 when they do not meet.
double box_overlap(const cv::Rect2d& a, const cv::Rect2d& b);

struct TrackSettings {
  // A face continues the track only with at least this overlap with the last box.
  double min_overlap = 0.3;
  // After this many frames without a continuing face the track is given up and the surest face
  // starts a new one (a shot change, the subject leaving).
  int max_missed_frames = 5;
};

struct TrackStep {
  std::optional<int> face;  // index into the frame's boxes, none when the subject is not seen
  bool new_track = false;   // this face starts a new track: filters must forget the old subject
};

class SubjectTracker {
 public:
  explicit SubjectTracker(const TrackSettings& settings = {}) : settings_(settings) {}

  // One frame's detections: boxes and detector scores, in the same order.
  TrackStep step(const std::vector<cv::Rect2d>& boxes, const std::vector<double>& scores);

  // The subject seen at `box` in a frame the detector did not search (its landmarks followed
  // from the previous frame).
  void follow(const cv::Rect2d& box) {
    last_box_ = box;
    missed_frames_ = 0;
  }

  // Forget the subject (at a cut between shots): the next step starts a new track on the surest
  // face.
  void reset() {
    last_box_.reset();
    missed_frames_ = 0;
  }

 private:
  TrackSettings settings_;
  std::optional<cv::Rect2d> last_box_;
  int missed_frames_ = 0;
};

}  // namespace facefit::photo
