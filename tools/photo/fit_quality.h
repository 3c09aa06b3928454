#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "facefit.h"
#include "model/face_model.h"
#include "model/pose_matrix.h"
#include "photo/face_landmark_detector.h"
#include "report/fit_report.h"

// Whether a fit is a face. A shape predictor draws a face-like shape in any box, so the landmark
// reprojection RMS alone passes most detector failures: a "face" on one eye, one mesh over two
// heads. The fit knows more than its points: how unusual the face it found is in the model's own
// units, how large that face is next to the mean face, how far from the camera it then has to be,
// whether it fills the box the points were placed in, how sure the detector was, and in a video
// how far the head turned since the last frame. A fit is flagged poor when any of them is out of
// the range real faces keep. The bounds come from a population of detector failures and of good
// faces built from Debian's pictures (bench/quality_population.cpp, docs/photos-and-video.md).
namespace facefit::photo {

// The bounds below were set on that population with the imported Surrey Face Model and dlib's
// detector and predictor; "good faces" are its 345 real faces.
//
// Relative RMS: the landmark reprojection RMS over the face size, the side of the square of the
// same area as the box around the observed landmarks. Good fits keep 0.007..0.030; a face whose
// inner features the detector moved off the outline gives 0.041 and more.
constexpr double kPoorFitRelativeRms = 0.037;

// How much of a move of their box the points follow (box_following.h): the one figure that sorts
// the population. Good faces keep -0.01..0.71 (98 % below 0.6: the highest are dark or blurred
// faces, whose features hold the points less), the failures' medians by kind 0.82..1.15. 0.65
// passes all but 3 good faces and catches 84 % of the failures (0.6 would flag 2.9 % of the good
// faces; 0.7 would catch 80.6 %).
constexpr double kMaxBoxFollowing = 0.65;

// The others keep what no real face does out, with a margin beyond the good faces' range: on the
// population a failure's fitted face is as ordinary as a good one's in every one of them, since the
// predictor draws a face-like shape and the model explains it with an ordinary face.
//
// The identity's distance from the mean face: the RMS of the identity coefficients, in the
// model's units (one standard deviation per unit in the public model). Good faces: 0.26..0.99.
constexpr double kMaxIdentityRms = 1.25;
// The largest expression coefficient's magnitude; the localised expressions run from 0 (neutral)
// to about 1 (fully made). Good faces: 0.14..1.86.
constexpr double kMaxExpression = 2.5;
// The fitted face's size next to the mean face's (the RMS distance of the identity mesh's
// vertices from their centre over the mean mesh's), a unit-free figure of the face's real size.
// Good faces: 0.88..1.15.
constexpr double kMinFaceSizeRatio = 0.8;
constexpr double kMaxFaceSizeRatio = 1.25;
// The fitted face's depth over the mean face's size: nearer than this the face would overflow the
// picture of any camera a phone has. Good faces: 6.2 and more.
constexpr double kMinDepthFaceSizes = 2.0;
// How the fitted face fills the box its points were placed in: the side of the square of the same
// area as the fitted landmarks' box over the box's side (good faces: 0.72..1.07), and the distance
// between the two boxes' centres over the box's side (good faces: up to 0.27).
constexpr double kMinBoxFill = 0.6;
constexpr double kMaxBoxFill = 1.3;
constexpr double kMaxBoxOffset = 0.35;
// The detector's margin for the box: dlib finds a face above 0. Good faces go down to 0.008, and
// the detector's own failures in the population score 0.02..0.62, so a bound above 0 flags good
// faces as fast as failures.
constexpr double kMinDetectorScore = 0.0;
// In a video, the head's rotation since the track's previous frame, degrees. On the Megamind clip
// the largest is 11.4 followed from frame to frame, 15.7 fitted frame by frame.
constexpr double kMaxJumpDegrees = 25.0;

// What the caller knows about the face beyond its points.
struct FaceEvidence {
  std::optional<cv::Rect2d> box;            // where the points were placed, image pixels
  std::optional<double> detector_score;     // when the detector found that box
  std::optional<double> box_following;      // box_following.h, when measured
  std::optional<PoseMatrix> previous_pose;  // the track's previous frame's fit
};

struct FitQuality {
  double rms_px = 0.0;  // the landmark reprojection RMS
  double face_size_px = 0.0;
  double relative_rms = 0.0;             // reprojection RMS / face size
  double identity_rms = 0.0;             // kMaxIdentityRms
  double expression_max = 0.0;           // kMaxExpression
  double face_size_ratio = 1.0;          // kMin/MaxFaceSizeRatio
  double depth_face_sizes = 0.0;         // kMinDepthFaceSizes; 0 for a scaled-orthographic camera
  std::optional<double> box_fill;        // with a box
  std::optional<double> box_offset;      // with a box
  std::optional<double> detector_score;  // when the detector found the box
  std::optional<double> box_following;   // when measured
  std::optional<double> jump_degrees;    // with a previous frame
  bool poor = false;                     // any of the figures out of its bounds
  // The figures out of bounds, space-separated ("relative_rms face_size"), empty when none.
  std::string poor_reasons;
};

// The quality of an accepted fit of `frame` (its intrinsics, its fitted outputs) by `model`.
FitQuality fit_quality(const FaceModel& model, const FitFrame& fitted,
                       const tools::LandmarkReprojection& reprojection,
                       const FaceEvidence& evidence = {});

// The RMS distance of the model's mean face's vertices from their centre, model units.
double mean_face_size(const FaceModel& model);

// Whether the model's units are millimetres: its mean face's size is that of a face in
// millimetres (the public model's is 62 mm; a face in metres or centimetres is 1000 or 10 times
// smaller).
constexpr double kMinMillimetreFaceSize = 25.0;
constexpr double kMaxMillimetreFaceSize = 250.0;
bool model_in_millimetres(const FaceModel& model);

// The evidence of a face the detector found in the grey picture: its box and score, and how its
// points follow the box when the detector can place points in a box of its own choosing
// (FaceLandmarkDetector::box_following).
FaceEvidence detection_evidence(const DetectedFace& face, const FaceLandmarkDetector& detector,
                                const cv::Mat& grey);

// Whether an accepted fit may feed what follows a face through a video: its smoothed track, the
// identity of its track and the landmarks of the next frame. The one place that decides it.
bool fit_is_trusted(const FitQuality& quality);

}  // namespace facefit::photo
