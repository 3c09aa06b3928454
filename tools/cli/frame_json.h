#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "facefit.h"
#include "report/head_pose.h"
#include "synthesis/ground_truth.h"

namespace facefit::cli {

// Writers give their members in a fixed, readable order; readers take any order.

// {"fx": .., "fy": .., "cx": .., "cy": .., "points": [[x, y], ... 122 pairs]}
nlohmann::ordered_json frame_json(const FitFrame& frame);

// The frame record of such a JSON object: the intrinsics and the 122 points, rounded to float
// (exact for values that came from floats); the reserved and output fields are zero. Throws
// std::runtime_error saying what is missing or malformed.
FitFrame frame_from_json(const nlohmann::json& json);

// How a synthetic frame was made, next to its ground truth.
struct FrameProvenance {
  std::uint32_t seed = 0;
  double noise_px = 0.0;
  std::uint32_t noise_seed = 0;
};

// {"yaw_degrees", "pitch_degrees", "roll_degrees", "translation": [x, y, z]}
nlohmann::ordered_json head_pose_json(const tools::HeadPose& head_pose);

// The pose as 16 column-major floats and as yaw/pitch/roll degrees plus translation, the
// coefficients, the intrinsics, the image size, and the provenance.
nlohmann::ordered_json ground_truth_json(const tools::GroundTruth& truth,
                                         const FrameProvenance& provenance);

// The ground truth back from ground_truth_json's object: the 16 pose floats, the coefficients,
// the intrinsics and the image size. Throws std::runtime_error saying what is missing or
// malformed.
tools::GroundTruth ground_truth_from_json(const nlohmann::json& json);

}  // namespace facefit::cli
