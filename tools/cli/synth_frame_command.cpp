/*
 * Registers the synth-frame subcommand and runs it: reads the model, draws a face from it and
 * hands the frame record, with the optional JSON files, to one OutputPlan. CLI11 fills a
 * SynthFrameOptions that the callback shares and reads after parsing. The commit is the last step,
 * so an error while any of the contents is being made ends the run before it.
 */
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/model_input.h"
#include "cli/output_plan.h"
#include "cli/synthetic_frame.h"
#include "synthesis/ground_truth.h"

// facefit synth-frame --model M.bin [--seed S] [--noise PX] [--orthographic]
//                     [--frame-json OUT.json] [--truth OUT.json] OUT.bin
namespace facefit::cli {
namespace {

// The initialisers are the defaults, and an empty frame_json_path or truth_path means that file is
// not wanted.
struct SynthFrameOptions {
  std::string model_path;
  std::uint32_t seed = 1;
  double noise_px = 0.0;
  tools::GroundTruthOptions truth;
  std::string frame_json_path;
  std::string truth_path;
  std::string output_path;
};

// Errors of the synthesis are rethrown as CommandError with the model's path in front, so the
// message says which input the face came from.
SyntheticFrame draw_frame(const SynthFrameOptions& options,
                          const std::shared_ptr<const FaceModel>& model) {
  try {
    return synthesise_seeded_frame(model, options.seed, options.noise_px, options.truth);
  } catch (const std::runtime_error& error) {
    throw CommandError(options.model_path + ": " + error.what());
  }
}

void run_synth_frame(const SynthFrameOptions& options) {
  const std::shared_ptr<const FaceModel> model = read_fittable_model(options.model_path).model;
  const SyntheticFrame synthetic = draw_frame(options, model);
  // The optional paths are listed even when empty; only the add() calls below depend on them.
  OutputPlan outputs({options.model_path},
                     {options.output_path, options.frame_json_path, options.truth_path});
  outputs.add(options.output_path, frame_record_bytes(synthetic.frame));
  if (!options.frame_json_path.empty()) {
    outputs.add(options.frame_json_path, frame_json_text(synthetic.frame));
  }
  if (!options.truth_path.empty()) {
    outputs.add(options.truth_path, ground_truth_text(synthetic));
  }
  outputs.commit();
}

}  // namespace

void add_synth_frame_command(CLI::App& app) {
  // Shared because parsing happens after this function has returned: CLI11 writes through
  // references to these fields.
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
  // These ranges check width and height one at a time; an image with no room for the face is found
  // only during synthesis and reported through draw_frame.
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
  // The captured shared_ptr is what keeps the options alive until the callback runs.
  command->callback([options] { run_synth_frame(*options); });
}

}  // namespace facefit::cli
