#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "facefit.h"
#include "model/camera.h"
#include "model/expression_fitter.h"
#include "model/face_model.h"
#include "photo/dlib_face_detector.h"
#include "photo/face_smoother.h"
#include "photo/fit_quality.h"
#include "photo/subject_tracker.h"
#include "photo/video_frames.h"
#include "report/fit_report.h"
#include "tracking/tracking_fitter.h"

// One subject's face followed through the frames of a video, frame by frame in order: the face
// found or its landmarks followed, the subject chosen among the faces, the fit and the smoothing.
// The video command and any other front end (a live camera, a binding) share it.
//
// With landmark tracking (the default) the face detector searches a frame only
//  - on the first frame and on the first frame of every shot,
//  - when the subject was not seen in the previous frame, or its fit there was refused or not
//    trusted (fit_quality.h),
//  - every `check_interval` frames, around the followed face only, to see that the face is still
//    where its points are followed: the predictor always draws a face-like shape, on a face that
//    has left or on a wall;
// on the other frames the 68 points are placed in a box derived from the subject's points in the
// previous frame (landmark_tracking.h), and the tracking fitter fits them with the track's
// identity held, from the previous frame's pose (tracking_fitter.h). A check that finds a face
// where the points are followed changes nothing (the points stay in the derived box: taking the
// detector's box would move them by the detector's own error); after kUnseenChecksLosingTheFace
// checks in a row that find none, the subject is lost, and the next frame is searched whole. A
// frame that comes with the detector's faces is checked against them. A search that finds a face
// overlapping
// the subject's last box continues its track (subject_tracker.h); after a cut, or with the
// subject missing for too long, the surest face starts a new track. Without landmark tracking
// every frame is searched and fitted on its own, as a single picture would be.
namespace facefit::photo {

// Two checks in a row: a turned face the detector misses once is still followed.
constexpr int kUnseenChecksLosingTheFace = 2;
// A check searches the region about the followed face, this many times the side of its box:
// room for the face to have moved, and a fifth of a Megamind frame's pixels, so a check costs
// about a quarter of a search of the whole frame.
constexpr double kCheckedRegionPerBox = 2.0;

struct FollowSettings {
  bool track_landmarks = true;
  int check_interval = 10;  // frames
  // With landmark tracking, the boxes each frame's points are placed in and averaged over
  // (place_in_boxes, landmark_tracking.h).
  int box_samples = 1;
  DetectionSettings detection;
  TrackSettings subject;
  tools::TrackingSettings tracking;
  bool smooth = false;
  SmoothingSettings smoothing;
};

// Whether the detector searches a whole frame whatever the frames before it showed: every frame
// without landmark tracking; with it, the first frame (`frames_since_start` 0) and the first of
// a shot. A reader may search such frames ahead of time.
bool detection_is_scheduled(const FollowSettings& settings, int frames_since_start, bool cut);

// The subject in one frame: where its points came from, the points and the fit.
struct FollowedFace {
  // The box the points were placed in and the 68 points; the score and upsampling are the
  // detector's when it found the box.
  DetectedFace landmarks;
  bool detected = false;  // the box is the detector's; otherwise derived from the last points
  tools::TrackedFit fit;
  std::optional<FitQuality> quality;  // for an accepted fit
};

struct FollowedFrame {
  int index = 0;
  double time_seconds = 0.0;
  bool cut = false;
  bool detector_ran = false;
  int faces = 0;   // faces the detector found, when it ran
  int track = -1;  // the subject's track, from 0; -1 when the subject was not seen
  bool new_track = false;
  std::optional<FollowedFace> subject;
  std::optional<tools::FittedFace> smoothed;  // with smoothing on, for a trusted fit
  double detection_ms = 0.0;
  double landmarks_ms = 0.0;  // the predictor on a tracking box
  double fit_ms = 0.0;
};

class FaceFollower {
 public:
  // The model must meet the fitter's contract; the camera is the video's.
  FaceFollower(std::shared_ptr<const FaceModel> model,
               std::shared_ptr<const LandmarkPredictor> predictor, const CameraIntrinsics& camera,
               const FollowSettings& settings = {});

  // The next frame of the video, in order.
  FollowedFrame follow(const VideoFrame& frame);

  const FollowSettings& settings() const { return settings_; }
  const std::shared_ptr<const LandmarkPredictor>& predictor() const { return predictor_; }

 private:
  std::vector<DetectedFace> search(const VideoFrame& frame, FollowedFrame& followed);
  // False when the face is lost: too many checks in a row found no face where it is followed.
  bool check_followed_face(const VideoFrame& frame, FollowedFrame& followed);
  // The detector's faces in the region about `box` (kCheckedRegionPerBox), in image pixels.
  std::vector<DetectedFace> search_around(const cv::Mat& grey, const cv::Rect2d& box) const;
  std::optional<FollowedFace> choose_subject(const VideoFrame& frame,
                                             const std::vector<DetectedFace>& found,
                                             FollowedFrame& followed);
  std::optional<FollowedFace> follow_landmarks(const VideoFrame& frame, FollowedFrame& followed);
  void fit_subject(FollowedFace& subject, FollowedFrame& followed);
  void remember(const FollowedFace& subject);

  std::shared_ptr<const FaceModel> model_;
  std::shared_ptr<const LandmarkPredictor> predictor_;
  CameraIntrinsics camera_;
  FollowSettings settings_;
  DlibFaceDetector detector_;
  SubjectTracker subjects_;
  tools::TrackingFitter tracker_;
  ExpressionFitter single_frame_;
  FaceSmoother smoother_;
  int frames_seen_ = 0;
  int track_ = -1;
  // The subject's points in the last frame, when its fit there was trusted: where the next
  // frame's points are placed.
  std::optional<tools::Ibug68Points> last_points_;
  int unseen_checks_ = 0;
};

}  // namespace facefit::photo
