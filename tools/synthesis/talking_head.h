#pragma once

#include <cstdint>
#include <memory>

#include "facefit.h"
#include "model/face_model.h"
#include "synthesis/ground_truth.h"

// A synthesised talking head with a known smooth trajectory, for measuring what a tracker or a
// temporal filter does against the truth: the head turns 20 degrees either way over 6 s, nods 8
// and tilts 5 degrees, moves 3 cm sideways and 5 cm in depth, and one expression opens and
// closes every 2.5 s; the detector's points carry noise that moves whole features.
namespace facefit::tools {

struct TalkingHeadSettings {
  // Model units per centimetre: 1 for the synthetic model, 10 for millimetre models.
  double units_per_cm = 1.0;
  double distance_cm = 60.0;
  float focal_length_px = 1000.0f;
  // The expression coefficient that opens and closes, from 0.1 to 0.7.
  int moving_expression = 0;
  // The face's identity: the model's mean face when 0, otherwise standard-normal coefficients of
  // this seed clipped to +-2 standard deviations (the same identity in every frame; columns the
  // model leaves zero keep 0).
  std::uint32_t identity_seed = 0;
};

// The truth at `seconds` from the start.
GroundTruth talking_head_truth(const FaceModel& model, const TalkingHeadSettings& settings,
                               double seconds);

// Detector-like noise: a landmark detector errs by whole features (an eye, the mouth, one side of
// the outline drift as one) more than point by point, which moves a fitted pose far more than
// independent noise of the same size would. Each feature of the 117 used points moves by
// `feature_shift_px` times a standard-normal 2D shift, and each point by `point_noise_px` more.
struct DetectorNoise {
  double feature_shift_px = 3.0;
  double point_noise_px = 1.0;
};
void add_detector_noise(FitFrame& frame, const DetectorNoise& noise, std::uint32_t seed);

}  // namespace facefit::tools
