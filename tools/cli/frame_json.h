#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "facefit.h"
#include "synthesis/ground_truth.h"

namespace facefit::cli {

// {"fx": .., "fy": .., "cx": .., "cy": .., "points": [[x, y], ... 122 pairs]}
nlohmann::json frame_json(const FitFrame& frame);

// How a synthetic frame was made, next to its ground truth.
struct FrameProvenance {
  std::uint32_t seed = 0;
  double noise_px = 0.0;
  std::uint32_t noise_seed = 0;
};

// The pose as 16 column-major floats and as yaw/pitch/roll degrees plus translation, the
// coefficients, the intrinsics, the image size, and the provenance.
nlohmann::json ground_truth_json(const tools::GroundTruth& truth,
                                 const FrameProvenance& provenance);

}  // namespace facefit::cli
