#pragma once

#include "model/landmark_arrays.h"

// Which observed landmarks the fit leaves out. A detector that did not find a point still has to
// report something: many report (0, 0), others (-1, -1) or a point near the image corner. A fit
// that follows such a point bends the whole face towards it, often far enough to explain every
// point with a pose and size far from the truth; left out, it costs the fit one landmark.
namespace facefit {

// A point lies far outside the face when its distance from the face's core box exceeds
// kFarOutsideReach times the box's larger side. The core box holds about the middle 90 % of the
// points that are not marked missing: from the 6th smallest to the 6th largest x, and the same in
// y, so up to five stray points, even at one place, do not move it. Unit-free. On good faces no
// point comes near the bound: the farthest reaches 0.37 of the side on synthesised frames with
// noise of 5 % of the face on every coordinate and 0.16 on dlib's detections in Debian's pictures
// and videos, while a point reported at (1, 1) or (-1, -1) lies beyond it in 93 % of the
// synthesised frames (in the others the face is near the image's corner, and the point not far
// from it); see bench/fit_acceptance_survey.cpp and the README.
constexpr float kFarOutsideReach = 1.0f;
constexpr int kCoreBoxTrim = 5;  // points left outside the core box at each end of x and of y

// More missing landmarks than this refuse the frame (see too_many_missing).
constexpr int kMaxMissingLandmarks = 29;

// How far each of the 117 landmarks is trusted, in fitter order: `point_confidence` (one value per
// frame point, 122; 1 for every point when null), except 0 for a landmark taken as missing:
//   - a point at exactly (0, 0), the common "not detected" value;
//   - a point that is not finite (the frame is refused for it anyway);
//   - a point far outside the face, as above, judged among the points not already missing.
// Confidences must lie in [0, 1] (see confidences_are_valid).
LandmarkVector landmark_confidence(const ObservedLandmarks& landmarks,
                                   const float* point_confidence);

// Whether the caller's confidences (122, or null) are all finite and within [0, 1].
bool confidences_are_valid(const float* point_confidence);

// The landmarks with a confidence of 0.
int missing_landmark_count(const LandmarkVector& confidence);

// A frame is refused when more than kMaxMissingLandmarks, a quarter of its 117 landmarks, are
// missing. The fit itself needs far fewer: EPnP four inner points (a quarter missing leaves at
// least 51 of the 80), the other stages none, and on synthesised frames with exact points it fits
// faces with 80 points missing as well as whole ones. But a detector that has lost a quarter of a
// face has seldom found the rest, and the end-of-fit check, set on whole faces, then judges too
// few points to tell a face from a guess; the bound keeps the rule close to "a missing point
// refuses the frame" while letting a few lost points through.
bool too_many_missing(const LandmarkVector& confidence);

}  // namespace facefit
