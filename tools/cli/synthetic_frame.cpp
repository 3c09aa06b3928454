/*
 * Draws a ground truth from a seed, synthesises its frame and turns the results into the contents
 * of files. The seeds and the noise level travel along as provenance, which ends up in the ground
 * truth text.
 */
#include "cli/synthetic_frame.h"

#include <cstring>

#include "synthesis/frame_synthesiser.h"

namespace facefit::cli {
namespace {

// 0x9e3779b9 is the 32-bit golden-ratio constant, a common way to decorrelate two seeds.
std::uint32_t noise_seed(std::uint32_t seed) {
  return seed ^ 0x9e3779b9u;
}

}  // namespace

SyntheticFrame synthesise_seeded_frame(const std::shared_ptr<const FaceModel>& model,
                                       std::uint32_t seed, double noise_px,
                                       const tools::GroundTruthOptions& options) {
  SyntheticFrame synthetic;
  synthetic.truth = tools::random_ground_truth(*model, seed, options);
  synthetic.provenance = {seed, noise_px, noise_seed(seed)};
  // Reads the noise seed back from the provenance, so the seed recorded is the one used.
  synthetic.frame =
      tools::synthesise_frame(model, synthetic.truth, {noise_px, synthetic.provenance.noise_seed});
  return synthetic;
}

std::vector<std::uint8_t> frame_record_bytes(const FitFrame& frame) {
  // `frame` is a reference, so sizeof gives the size of the struct; the record is its memory
  // image, byte order included.
  std::vector<std::uint8_t> bytes(sizeof frame);
  std::memcpy(bytes.data(), &frame, sizeof frame);
  return bytes;
}

std::string frame_json_text(const FitFrame& frame) {
  return frame_json(frame).dump(1) + "\n";
}

std::string ground_truth_text(const SyntheticFrame& synthetic) {
  return ground_truth_json(synthetic.truth, synthetic.provenance).dump(1) + "\n";
}

}  // namespace facefit::cli
