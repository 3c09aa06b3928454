#pragma once

#include <cstdint>
#include <vector>

#include "facefit.h"
#include "model/face_model.h"

namespace facefit::fuzz {

// The synthetic model the frame fuzzer fits with, and frames of it with known ground truth
// (pinhole and scaled-orthographic cameras, several poses and expressions): the base frames that
// fuzz inputs edit. Deterministic, so a saved crash replays.
struct FrameScene {
  FaceModel model;
  std::vector<FitFrame> frames;
};
const FrameScene& frame_scene();

// A model that meets the fitter's contract with as few bytes as possible (four vertices), so the
// loader fuzzer reaches accepted models, and fits on them, with small inputs.
FaceModel tiny_fittable_model(bool with_aux_blocks);

}  // namespace facefit::fuzz
