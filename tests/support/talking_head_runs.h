#pragma once

#include <memory>

#include "model/face_model.h"
#include "synthesis/talking_head.h"
#include "tracking/tracking_fitter.h"

// A synthesised talking head fitted frame by frame twice, by the single-frame fit and by the
// tracking fitter, with the errors of both against the truth.
namespace facefit::testing {

struct SequenceErrors {
  double rotation_degrees = 0.0;  // means over the frames
  double translation = 0.0;       // model units
  double expression_rms = 0.0;
  double identity_rms = 0.0;
  int refused = 0;  // frames not fitted
};

struct TalkingHeadRun {
  SequenceErrors single_frame;
  SequenceErrors tracking;
};

// Each of `faces` faces (identity seeds 1, 2, ...) for `frames` frames at 30 per second; the
// errors are means over all faces' frames but the first `settling_frames` of each, while the
// tracker collects the identity.
TalkingHeadRun fit_talking_heads(const std::shared_ptr<const FaceModel>& model,
                                 tools::TalkingHeadSettings head, const tools::DetectorNoise& noise,
                                 int faces, int frames, int settling_frames);

// Prints both fits' mean errors on one line, the translation in `translation_unit`.
void print_errors(const TalkingHeadRun& run, const char* translation_unit);

}  // namespace facefit::testing
