/*
 * Adds the make-model subcommand, which generates a synthetic face model and writes it to a file.
 * Parsing fills the generator's options directly, and the callback runs run_make_model with them.
 * The model is generated before the OutputPlan is made, then encoded with its expression names and
 * put in place by the commit.
 */
#include <cstdint>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/output_plan.h"
#include "synthesis/expression_names.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

// facefit make-model [--vertices N] [--seed S] [--aux] OUT.bin
namespace facefit::cli {
namespace {

struct MakeModelOptions {
  tools::SyntheticModelOptions model;
  std::string output_path;
};

void run_make_model(const MakeModelOptions& options) {
  const FaceModel model = tools::make_synthetic_face_model(options.model);
  // Nothing is read from disk, so the plan has no inputs to protect and checks only the output.
  OutputPlan outputs({}, {options.output_path});
  tools::ModelFileOptions file_options;
  file_options.expression_names = tools::synthetic_expression_names();
  outputs.add(options.output_path, tools::encode_face_model(model, file_options));
  outputs.commit();
}

}  // namespace

void add_make_model_command(CLI::App& app) {
  auto options = std::make_shared<MakeModelOptions>();
  CLI::App* command = app.add_subcommand("make-model", "Write a synthetic face model file.");
  // CLI11 checks the range, both ends included, while parsing, so a count outside it stops the
  // command before a model is generated.
  command->add_option("--vertices", options->model.vertex_count, "Number of mesh vertices")
      ->check(CLI::Range(tools::kMinSyntheticVertexCount, tools::kMaxSyntheticVertexCount))
      ->capture_default_str();
  command->add_option("--seed", options->model.seed, "Seed of the identity basis")
      ->capture_default_str();
  command->add_flag("--aux", options->model.include_aux_blocks,
                    "Also fill the blocks the fit never reads (aux matrix, pairs, aux basis)");
  command->add_option("output", options->output_path, "Model file to write")
      ->required()
      ->type_name("OUT.bin");
  command->callback([options] { run_make_model(*options); });
}

}  // namespace facefit::cli
