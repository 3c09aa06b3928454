/*
 * Carries one face through a video: a frame's points are placed either from the last trusted fit
 * or by a search of the picture, and are then fitted, remembered and, if asked, smoothed.
 * last_points_ switches between the two routes; only remember() fills it, and a cut, a lost face
 * or an untrusted fit empties it. Because that state, the frame count and the track's fit carry
 * over from call to call, frames must come in order. The steps record their timings and findings
 * in the FollowedFrame that follow() returns.
 */
#include "photo/face_follower.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "photo/landmark_tracking.h"

namespace facefit::photo {
namespace {

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The tracker's judge: the one rule of fit_quality.h.
bool judged_trustworthy(const FitFrame& /*fitted*/,
                        const tools::LandmarkReprojection& reprojection) {
  return fit_is_trusted(fit_quality(reprojection));
}

}  // namespace

bool detection_is_scheduled(const FollowSettings& settings, int frames_since_start, bool cut) {
  return !settings.track_landmarks || cut || frames_since_start == 0;
}

// The arguments are moved into model_ and predictor_, so the later members are built from those
// members, not from the emptied parameters. This relies on both being declared first in the class,
// since members are initialised in declaration order.
FaceFollower::FaceFollower(std::shared_ptr<const FaceModel> model,
                           std::shared_ptr<const LandmarkPredictor> predictor,
                           const CameraIntrinsics& camera, const FollowSettings& settings)
    : model_(std::move(model)),
      predictor_(std::move(predictor)),
      camera_(camera),
      settings_(settings),
      detector_(predictor_),
      subjects_(settings.subject),
      tracker_(model_, settings.tracking),
      single_frame_(model_),
      smoother_(settings.smoothing) {}

FollowedFrame FaceFollower::follow(const VideoFrame& frame) {
  FollowedFrame followed;
  followed.index = frame.index;
  followed.time_seconds = frame.time_seconds;
  followed.cut = frame.cut;
  if (frame.cut) {
    subjects_.reset();
    last_points_.reset();
    unseen_checks_ = 0;
  }
  // Checks fall on multiples of the interval counted from the first frame given, not from the last
  // search: with 10, on frames 10, 20 and 30, counting from 0. An interval of 0 or less turns them
  // off. This must be read before frames_seen_ is advanced below.
  const bool check_due = settings_.check_interval > 0 && frames_seen_ > 0 &&
                         frames_seen_ % settings_.check_interval == 0;
  const bool scheduled = detection_is_scheduled(settings_, frames_seen_++, frame.cut);
  // A frame that brings its own detections is checked even when no check is due, as the comparison
  // needs no detector run. A cut has already emptied last_points_, so the old shot's face is not
  // checked against the new one.
  if (last_points_ && (check_due || frame.detections) && !check_followed_face(frame, followed)) {
    return followed;  // lost: the next frame is searched whole
  }
  std::optional<FollowedFace> subject;
  if (last_points_ && !scheduled) {
    subject = follow_landmarks(frame, followed);
  } else {
    subject = choose_subject(frame, search(frame, followed), followed);
  }
  if (!subject) {
    return followed;
  }
  // Only a search can set new_track, so a followed frame keeps its track. The resets come before
  // the fit so that the former subject's state does not reach the new one. track_ starts at -1,
  // which makes the first track 0.
  if (followed.new_track) {
    ++track_;
    tracker_.reset();
    smoother_.reset();
  }
  followed.track = track_;
  // The order matters: remember() and the smoothing read the trust verdict that fit_subject()
  // writes, and subject is moved away only after its last use.
  fit_subject(*subject, followed);
  remember(*subject);
  if (settings_.smooth && subject->fit.trusted) {
    followed.smoothed = smoother_.smooth(subject->fit.face, frame.time_seconds);
  }
  followed.subject = std::move(subject);
  return followed;
}

std::vector<DetectedFace> FaceFollower::search(const VideoFrame& frame, FollowedFrame& followed) {
  followed.detector_ran = true;
  if (frame.detections) {
    followed.detection_ms = frame.detection_ms;
    followed.faces = static_cast<int>(frame.detections->size());
    return *frame.detections;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<DetectedFace> found = detector_.detect(frame.grey, settings_.detection);
  followed.detection_ms = milliseconds_since(start);
  followed.faces = static_cast<int>(found.size());
  return found;
}

bool FaceFollower::check_followed_face(const VideoFrame& frame, FollowedFrame& followed) {
  const cv::Rect2d followed_box = box_from_points(*last_points_);
  std::vector<DetectedFace> found;
  followed.detector_ran = true;
  if (frame.detections) {
    found = *frame.detections;
    followed.detection_ms = frame.detection_ms;
  } else {
    const auto start = std::chrono::steady_clock::now();
    found = search_around(frame.grey, followed_box);
    followed.detection_ms = milliseconds_since(start);
  }
  followed.faces = static_cast<int>(found.size());
  const bool seen = std::any_of(found.begin(), found.end(), [&](const DetectedFace& face) {
    return box_overlap(face.box, followed_box) >= settings_.subject.min_overlap;
  });
  // A sighting clears the count, so only misses in a row add up. With a limit of 2 and an interval
  // of 10, misses on frames 10 and 20 lose the face on frame 20; a miss, a sighting and a miss
  // leave the count at 1.
  unseen_checks_ = seen ? 0 : unseen_checks_ + 1;
  if (unseen_checks_ < kUnseenChecksLosingTheFace) {
    return true;
  }
  last_points_.reset();
  unseen_checks_ = 0;
  return false;
}

std::vector<DetectedFace> FaceFollower::search_around(const cv::Mat& grey,
                                                      const cv::Rect2d& box) const {
  const cv::Point2d centre = (box.tl() + box.br()) * 0.5;
  // The square is sized by the box's width alone and then clipped to the picture. A box 200 wide
  // centred at x = 100 asks for -100 to 300 and gets 0 to 300; one far enough outside leaves an
  // empty region.
  const double side = kCheckedRegionPerBox * box.width;
  const cv::Rect region =
      cv::Rect(cv::Rect2d(centre.x - 0.5 * side, centre.y - 0.5 * side, side, side)) &
      cv::Rect(0, 0, grey.cols, grey.rows);
  if (region.empty()) {
    return {};
  }
  std::vector<DetectedFace> found = detector_.detect(grey(region), settings_.detection);
  // The detector saw the region as a picture of its own, so its results count from the region's
  // corner: with region.x = 100, a point at 30 lies at 130 in the frame.
  for (DetectedFace& face : found) {
    face.box.x += region.x;
    face.box.y += region.y;
    for (Eigen::Vector2f& point : face.points) {
      point += Eigen::Vector2f(static_cast<float>(region.x), static_cast<float>(region.y));
    }
  }
  return found;
}

std::optional<FollowedFace> FaceFollower::choose_subject(const VideoFrame& frame,
                                                         const std::vector<DetectedFace>& found,
                                                         FollowedFrame& followed) {
  std::vector<cv::Rect2d> boxes;
  std::vector<double> scores;
  for (const DetectedFace& face : found) {
    boxes.push_back(face.box);
    scores.push_back(face.score);
  }
  // Called even with empty lists, so the subject tracker also hears of searches that found
  // nothing. The lists keep the order of found, so the returned index is valid there.
  const TrackStep step = subjects_.step(boxes, scores);
  if (!step.face) {
    return std::nullopt;
  }
  FollowedFace subject;
  subject.landmarks = found[static_cast<std::size_t>(*step.face)];
  subject.detected = true;
  unseen_checks_ = 0;
  // std::ldexp(1.0, n) is 2 to the power n, so a face found after two doublings passes 4.
  if (settings_.track_landmarks && settings_.box_samples > 1) {
    // The track's points are all placed the same way, so a search brings no jump of its own.
    subject.landmarks.points = point_list(
        place_in_boxes(*predictor_, frame.grey, subject.landmarks.box, settings_.box_samples,
                       std::ldexp(1.0, subject.landmarks.upsampling)));
  }
  followed.new_track = step.new_track;
  return subject;
}

std::optional<FollowedFace> FaceFollower::follow_landmarks(const VideoFrame& frame,
                                                           FollowedFrame& followed) {
  FollowedFace subject;
  subject.landmarks.box = box_from_points(*last_points_);
  subject.landmarks.layout = &ibug68_layout();
  const auto start = std::chrono::steady_clock::now();
  subject.landmarks.points = point_list(
      place_in_boxes(*predictor_, frame.grey, subject.landmarks.box, settings_.box_samples));
  followed.landmarks_ms = milliseconds_since(start);
  // Gives the subject tracker this frame's box, as no step() runs on a followed frame.
  subjects_.follow(subject.landmarks.box);
  return subject;
}

void FaceFollower::fit_subject(FollowedFace& subject, FollowedFrame& followed) {
  const FitFrame record = frame_of_detection(subject.landmarks, camera_);
  const auto start = std::chrono::steady_clock::now();
  subject.fit = settings_.track_landmarks
                    ? tracker_.fit(record, judged_trustworthy)
                    : tools::fit_single_frame(single_frame_, model_, record, judged_trustworthy);
  followed.fit_ms = milliseconds_since(start);
  if (subject.fit.reprojection) {
    subject.quality = fit_quality(*subject.fit.reprojection);
  }
}

// An untrusted fit must not place the next frame's points; emptying last_points_ sends follow() to
// a search instead.
void FaceFollower::remember(const FollowedFace& subject) {
  if (settings_.track_landmarks && subject.fit.trusted) {
    last_points_ = ibug68_points(subject.landmarks.points);
  } else {
    last_points_.reset();
  }
}

}  // namespace facefit::photo
