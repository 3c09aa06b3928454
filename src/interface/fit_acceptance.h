#pragma once

#include <Eigen/Core>

#include "model/camera.h"
#include "model/expression_fitter.h"
#include "model/landmark_arrays.h"
#include "model/pose_matrix.h"

// Whether a finished fit is a face. The fit runs its full schedule on any frame it takes, and
// nothing in the schedule notices when it has gone wrong (a wrong local minimum, a pose behind
// the camera, coefficients that ran away); this check, made once on the final state, does.
//
// It judges the landmarks a report of the fit shows: all 117 on the fitted mesh, the outline
// chosen anew on it under the fitted pose (bindings_under_pose), not the outline the last
// iteration chose before its coefficient steps moved the mesh. The measures are unit-free, so one
// bound serves every image size, focal length and model unit: the distances between those
// landmarks, projected by the fitted pose and camera, and the observed points, over the larger
// side of the observed points' bounding box (the face's extent in the image), all over the
// landmarks the fit used (confidence above 0; a missing point is neither a miss nor part of the
// extent). A fit is refused when
//   - the root mean square of those distances exceeds kMaxRelativeReprojectionRms of the extent
//     (the fit does not explain the points), or
//   - any one used landmark misses by more than kMaxRelativeLandmarkMiss of the extent (a stray
//     point the fit could not follow, which drags the whole least-squares fit off the face), or
//   - the pinhole camera sees any of the 117 fitted landmarks at depth 0 or behind it, or
//   - the fitted face is hollow or pressed flat: its nose tip stands in front of its eyes' and
//     mouth's corners by less than kMinRelativeNoseProtrusion of what the mean face's does
//     (nose_protrusion; a proportion of the face itself, so unit-free too). A face seen small and
//     in perspective, or seen scaled-orthographically, projects much as its own hollow mirror
//     image does, turned far from it; a fit can end there, explaining the points as well as the
//     true face would, and only the fitted shape gives it away; or
//   - any of these numbers is not finite.
namespace facefit {

// Both bounds sit about a factor of two from either side, measured on 25,000 synthesised frames
// (bench/fit_acceptance_survey.cpp; the README gives the figures). Good fits of frames with noise
// of 5% of the face height on every point reach a relative RMS of 0.07, fits that collapsed the
// face to a point far away 0.30 and more (a fit behind the camera can come lower, and is caught
// by its depth). The largest single miss of a good fit reaches 0.23; with one point moved to the
// image corner, the fits it threw off the face miss it by 0.6 and more on the synthetic model.
constexpr float kMaxRelativeReprojectionRms = 0.15f;
constexpr float kMaxRelativeLandmarkMiss = 0.5f;
// Measured on the same survey, in every mode (pinhole and scaled-orthographic, every expression
// or up to three, stray and missing points) and on the Surrey Face Model with either expression
// set: the nose of a good fit stands out by 0.29 of the mean face's or more with the pinhole
// camera (0.21 seen scaled-orthographically, which does not suit these deep models), of the fits
// to real faces (bench/quality_population.cpp) by 0.58 or more, while the hollow faces the other
// bounds let through reach 0.07 (a neutral face turned 24 degrees, fitted 73 degrees off).
constexpr float kMinRelativeNoseProtrusion = 0.15f;
// The nose test needs a mean face whose nose stands out: 0.53 of the eye distance on the Surrey
// Face Model's, 0.54 on the synthetic model's. A model whose mean face's nose stands out by less
// than this (a test model with its landmarks strewn over a bump stands at 0.04) lays out no nose
// the test could judge, and its fits are judged without it.
constexpr float kMinMeanNoseProtrusion = 0.2f;

struct FitAssessment {
  double reprojection_rms_px = 0.0;    // over the landmarks used
  double largest_miss_px = 0.0;        // the landmark farthest from its observed point
  double landmark_extent_px = 0.0;     // larger side of the observed points' bounding box
  double relative_rms = 0.0;           // reprojection_rms_px / landmark_extent_px
  double relative_largest_miss = 0.0;  // largest_miss_px / landmark_extent_px
  double nearest_depth = 0.0;          // smallest camera-space z of the fitted landmarks
  bool depth_matters = true;           // false for the scaled-orthographic camera
  // nose_protrusion of the fitted landmarks over that of the mean face's; 1 for the mean face.
  double relative_nose_protrusion = 1.0;
  bool nose_matters = true;  // false below kMinMeanNoseProtrusion on the mean face
};

// How far the nose tip (landmark 85) stands in front of the eyes' and the mouth's corners (57,
// 63, 69, 75, 93, 99), along the normal of the face they span (eye to eye, across the subject's
// left, crossed with mouth to eyes, up), over the distance between the eyes' centres: unit-free,
// about 0.53 for the mean face of the Surrey Face Model, and negative for a face turned inside
// out.
float nose_protrusion(const LandmarkPositions& landmarks);

// The measures of a fit whose landmarks sit at `fitted_landmarks` under `pose`, seen by `camera`
// (through its camera matrix, as the fit projects them) against the observed points whose
// confidence is above 0, its nose judged against `mean_landmarks`, the model's mean face. Without
// a used landmark every reprojection measure is NaN.
FitAssessment assess_fit(const LandmarkPositions& fitted_landmarks, const PoseMatrix& pose,
                         const CameraIntrinsics& camera, const ObservedLandmarks& observed,
                         const LandmarkVector& confidence, const LandmarkPositions& mean_landmarks);

// The same for the fitter's finished fit: the landmarks bound on its current mesh with the
// outline chosen anew under its pose, against its observed landmarks and their confidence, and
// the same bindings on the model's mean shape.
FitAssessment assess_fit(const ExpressionFitter& fitter);

// The rule above. Any NaN in the measures refuses the fit.
bool fit_is_acceptable(const FitAssessment& assessment);

}  // namespace facefit
