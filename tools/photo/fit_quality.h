#pragma once

#include "synthesis/fit_report.h"

// How well a fit explains its landmarks, as a figure that does not depend on how large the face
// is in the picture: the landmark reprojection RMS over the face size, the side of the square of
// the same area as the box around the observed landmarks.
namespace facefit::photo {

// Fits whose relative RMS is above this do not explain their landmarks (TODO-MEASURE).
constexpr double kPoorFitRelativeRms = 0.03;

struct FitQuality {
  double face_size_px = 0.0;
  double relative_rms = 0.0;  // reprojection RMS / face size
  bool poor = false;          // relative_rms above kPoorFitRelativeRms
};

FitQuality fit_quality(const tools::LandmarkReprojection& reprojection);

}  // namespace facefit::photo
