#pragma once

#include "synthesis/fit_report.h"

// How well a fit explains its landmarks, as a figure that does not depend on how large the face
// is in the picture: the landmark reprojection RMS over the face size, the side of the square of
// the same area as the box around the observed landmarks.
namespace facefit::photo {

// Fits whose relative RMS is above this do not explain their landmarks. Measured with the Surrey
// Face Model and dlib's points: 0.021..0.038 over the 252 fitted frames of OpenCV's Megamind clip,
// 0.031 on skimage's astronaut, 0.030 on OpenCV's messi5; 0.018..0.023 on synthesised frames with
// 2 px noise; 0.064..0.42 for the astronaut's points with the inner face off the outline, one eye
// on the other, or the outline's sides swapped.
constexpr double kPoorFitRelativeRms = 0.05;

struct FitQuality {
  double rms_px = 0.0;  // the landmark reprojection RMS
  double face_size_px = 0.0;
  double relative_rms = 0.0;  // reprojection RMS / face size
  bool poor = false;          // relative_rms above kPoorFitRelativeRms
};

FitQuality fit_quality(const tools::LandmarkReprojection& reprojection);

}  // namespace facefit::photo
