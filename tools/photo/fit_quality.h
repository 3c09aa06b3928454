#pragma once

#include "report/fit_report.h"

// How well a fit explains its landmarks, as a figure that does not depend on how large the face
// is in the picture: the landmark reprojection RMS over the face size, the side of the square of
// the same area as the box around the observed landmarks.
namespace facefit::photo {

// Fits whose relative RMS is above this do not explain their landmarks. Measured with the Surrey
// Face Model and dlib's points: 0.013..0.030 (median 0.018) over the 262 fitted frames of
// OpenCV's Megamind clip, 0.018 on skimage's astronaut and on OpenCV's messi5; 0.017..0.022 on
// synthesised frames with 2 px of noise; 0.046 for the astronaut's points with the inner face
// moved off the outline (with one eye put on the other, or the outline's sides swapped, the
// library does not accept the fit). The bound sits between the good fits and that failure. With
// the localised expressions the import makes today: 0.012..0.024 on the clip, 0.016 and 0.017 on
// the pictures, and 0.041 for the moved inner face.
constexpr double kPoorFitRelativeRms = 0.037;

struct FitQuality {
  double rms_px = 0.0;  // the landmark reprojection RMS
  double face_size_px = 0.0;
  double relative_rms = 0.0;  // reprojection RMS / face size
  bool poor = false;          // relative_rms above kPoorFitRelativeRms
};

FitQuality fit_quality(const tools::LandmarkReprojection& reprojection);

// Whether an accepted fit may feed what follows a face through a video: its smoothed track, the
// identity of its track and the landmarks of the next frame. The one place that decides it.
bool fit_is_trusted(const FitQuality& quality);

}  // namespace facefit::photo
