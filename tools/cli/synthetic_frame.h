#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/frame_json.h"
#include "facefit.h"
#include "model/face_model.h"
#include "synthesis/ground_truth.h"

// The synthetic frame of `facefit synth-frame`, shared with the demo so that the command lines
// the demo prints make the very same files.
namespace facefit::cli {

struct SyntheticFrame {
  tools::GroundTruth truth;
  FitFrame frame;
  FrameProvenance provenance;
};

// The ground truth drawn from `seed` and its frame with Gaussian noise of `noise_px` pixels. The
// noise has its own stream, so the same seed draws the same truth at every noise level. Throws
// std::runtime_error when the options leave no room for the face in the image.
SyntheticFrame synthesise_seeded_frame(const std::shared_ptr<const FaceModel>& model,
                                       std::uint32_t seed, double noise_px,
                                       const tools::GroundTruthOptions& options = {});

// The files synth-frame writes: the 1656-byte record, the frame JSON and the ground truth JSON.
std::vector<std::uint8_t> frame_record_bytes(const FitFrame& frame);
std::string frame_json_text(const FitFrame& frame);
std::string ground_truth_text(const SyntheticFrame& synthetic);

}  // namespace facefit::cli
