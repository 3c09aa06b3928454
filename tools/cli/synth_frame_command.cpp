#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/frame_json.h"
#include "cli/model_input.h"
#include "cli/pending_outputs.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"

// facefit synth-frame --model M.bin [--seed S] [--noise PX] [--orthographic]
//                     [--frame-json OUT.json] [--truth OUT.json] OUT.bin
namespace facefit::cli {
namespace {

struct SynthFrameOptions {
  std::string model_path;
  std::uint32_t seed = 1;
  double noise_px = 0.0;
  tools::GroundTruthOptions truth;
  std::string frame_json_path;
  std::string truth_path;
  std::string output_path;
};

// The noise gets its own stream, so the same seed draws the same ground truth at every noise
// level. 0x9e3779b9 is the 32-bit golden-ratio constant, a common way to decorrelate two seeds.
std::uint32_t noise_seed(std::uint32_t seed) {
  return seed ^ 0x9e3779b9u;
}

std::vector<std::uint8_t> frame_bytes(const FitFrame& frame) {
  std::vector<std::uint8_t> bytes(sizeof frame);
  std::memcpy(bytes.data(), &frame, sizeof frame);
  return bytes;
}

tools::GroundTruth draw_ground_truth(const SynthFrameOptions& options, const FaceModel& model) {
  try {
    return tools::random_ground_truth(model, options.seed, options.truth);
  } catch (const std::runtime_error& error) {
    throw CommandError(options.model_path + ": " + error.what());
  }
}

void run_synth_frame(const SynthFrameOptions& options) {
  const std::shared_ptr<const FaceModel> model = read_fittable_model(options.model_path);
  const tools::GroundTruth truth = draw_ground_truth(options, *model);
  const tools::PixelNoise noise{options.noise_px, noise_seed(options.seed)};
  const FitFrame frame = tools::synthesise_frame(model, truth, noise);
  PendingOutputs outputs;
  outputs.add(options.output_path, frame_bytes(frame));
  if (!options.frame_json_path.empty()) {
    outputs.add(options.frame_json_path, frame_json(frame).dump(1) + "\n");
  }
  if (!options.truth_path.empty()) {
    const FrameProvenance provenance{options.seed, options.noise_px, noise.seed};
    outputs.add(options.truth_path, ground_truth_json(truth, provenance).dump(1) + "\n");
  }
  outputs.commit();
}

}  // namespace

void add_synth_frame_command(CLI::App& app) {
  auto options = std::make_shared<SynthFrameOptions>();
  CLI::App* command = app.add_subcommand(
      "synth-frame", "Write a frame record of a random face with a known pose and coefficients.");
  command->add_option("--model", options->model_path, "Model file the face is made from")
      ->required()
      ->type_name("M.bin");
  command->add_option("--seed", options->seed, "Seed of the ground truth")->capture_default_str();
  command->add_option("--noise", options->noise_px, "Gaussian pixel noise, standard deviation")
      ->check(CLI::Range(0.0, 1000.0))
      ->capture_default_str()
      ->type_name("PX");
  command->add_flag("--orthographic", options->truth.scaled_orthographic,
                    "Scaled-orthographic camera (cx = cy = 0, fx = fy = pixels per model unit)");
  command->add_option("--width", options->truth.image_width, "Image width, pixels")
      ->check(CLI::Range(64, 100000))
      ->capture_default_str();
  command->add_option("--height", options->truth.image_height, "Image height, pixels")
      ->check(CLI::Range(64, 100000))
      ->capture_default_str();
  command->add_option("--frame-json", options->frame_json_path, "Also write the frame as JSON")
      ->type_name("OUT.json");
  command->add_option("--truth", options->truth_path, "Also write the ground truth as JSON")
      ->type_name("OUT.json");
  command->add_option("output", options->output_path, "Frame record (1656 bytes) to write")
      ->required()
      ->type_name("OUT.bin");
  command->callback([options] { run_synth_frame(*options); });
}

}  // namespace facefit::cli
