/*
 * Adds the import-eos subcommand, which turns a morphable model in eos's format into a facefit
 * model file and prints a summary of the conversion. Parsing fills one shared ImportOptions; the
 * callback then hands a copy to run_import. That converts the sources in memory, declares inputs
 * and output to an OutputPlan, encodes the model into the plan and commits it. The summary is
 * written last, so it appears only once the output is in place. A failure on the way leaves as an
 * exception.
 */
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/output_plan.h"
#include "cli/standard_output.h"
#include "eos_import/eos_model_import.h"
#include "synthesis/model_file_writer.h"

// facefit import-eos --shape S.bin --mapping M.txt --contours C.json [--offsets O.txt]
//                    [--expressions localized --symmetry SYM.txt |
//                     --expressions blendshapes [--blendshapes B.bin]] OUT.bin
//
// The output file is written only once the whole model is converted and checked, so a failure
// leaves nothing behind.
namespace facefit::cli {
namespace {

// Shape, mapping, contours and the expression source are parsed straight into `files`. The three
// optional paths are parsed into strings of their own, where empty means not given, and run_import
// copies them over only when they are set.
struct ImportOptions {
  tools::EosModelFiles files;
  std::string blendshapes_path;
  std::string symmetry_path;
  std::string offsets_path;
  std::string output_path;
};

// The wording depends on the source of the expressions. For blendshapes, 6 components in a basis
// of 48 columns give "expression: 6 of 48 columns from ...", the other 42 being zero.
std::string expression_report(const tools::EosImport& imported) {
  const auto columns = imported.model.expression_basis.cols();
  if (imported.expressions == tools::ExpressionSource::localized) {
    return "expression: " + std::to_string(columns) +
           " localized expressions built on the mesh, named (jawOpen, eyeBlinkLeft, ...)\n";
  }
  return "expression: " + std::to_string(imported.expression_components) + " of " +
         std::to_string(columns) + " columns from " + std::to_string(imported.source_blendshapes) +
         " blendshapes, the rest zero\n";
}

// Takes the options by value because it completes `files` in place; the shared options of the
// callback stay as they were parsed.
void run_import(ImportOptions options) {
  // An option that was not given must leave its field in `files` untouched, so that an empty path
  // is not passed on as a file to open.
  if (!options.blendshapes_path.empty()) {
    options.files.blendshapes_path = options.blendshapes_path;
  }
  if (!options.symmetry_path.empty()) {
    options.files.symmetry_path = options.symmetry_path;
  }
  if (!options.offsets_path.empty()) {
    options.files.offsets_path = options.offsets_path;
  }
  // The time reported spans conversion, path checks, encoding and commit. A steady clock keeps it
  // right when the system time is adjusted meanwhile.
  const auto start = std::chrono::steady_clock::now();
  tools::EosImport imported;
  try {
    imported = tools::import_eos_model(options.files);
  } catch (const std::runtime_error& error) {
    // Only runtime errors become a CommandError here. Others, such as std::bad_alloc, pass through
    // to the handlers in main, which has a message of its own for running out of memory.
    throw CommandError(error.what());
  }
  // The output never replaces one of the files it is made from.
  OutputPlan outputs(
      {options.files.shape_path, options.files.mapping_path, options.files.contours_path,
       options.blendshapes_path, options.symmetry_path, options.offsets_path},
      {options.output_path});
  // The expression names lie beside the model in EosImport, not inside it, so the encoder has to
  // be given them separately.
  tools::ModelFileOptions file_options;
  file_options.expression_names = imported.expression_names;
  outputs.add(options.output_path, tools::encode_face_model(imported.model, file_options));
  outputs.commit();
  const auto stop = std::chrono::steady_clock::now();
  const FaceModel& model = imported.model;
  // Total over all outline lists: lists of 3, 5 and 4 candidates are reported as 3 lists with 12
  // candidates.
  std::size_t candidates = 0;
  for (const ContourCandidates& list : model.contour_candidates) {
    candidates += list.size();
  }
  std::ostringstream report;
  report << options.output_path << ": " << model.vertex_count() << " vertices, "
         << model.triangles.size() << " triangles, units as the source's (millimetres for the "
         << "Surrey Face Model)\n"
         << "identity: " << imported.identity_components << " of " << model.identity_basis.cols()
         << " columns from the source's " << imported.source_identity_components
         << " components (one standard deviation per unit), the rest zero\n"
         << expression_report(imported) << "landmarks: " << model.fixed_bindings.size()
         << " inner bindings (" << imported.moved_ibug_points
         << " ibug points moved by the offsets), " << model.contour_candidates.size()
         << " outline lists with " << candidates << " candidates\n"
         << "converted in " << std::chrono::duration<double, std::milli>(stop - start).count()
         << " ms\n";
  // With the model on stdout ("-"), the report goes to stderr.
  outputs.report_stream().write(report.str());
}

}  // namespace

void add_import_eos_command(CLI::App& app) {
  // The options must outlive this function: CLI11 keeps references to the fields bound below and
  // writes to them during parsing, after the return. The callback's copy of the shared_ptr keeps
  // them alive.
  auto options = std::make_shared<ImportOptions>();
  CLI::App* command = app.add_subcommand(
      "import-eos", "Convert a morphable model in eos's file format into a facefit model file.");
  command->add_option("--shape", options->files.shape_path, "eos MorphableModel archive")
      ->required()
      ->type_name("S.bin");
  // The transformer turns the word into the enum value, ignoring case, so "Localized" works too; a
  // word outside the map is a parse error and run_import is not called.
  command
      ->add_option("--expressions", options->files.expressions,
                   "localized: 48 named expressions built on the mesh (the default); "
                   "blendshapes: the source's blendshapes (--blendshapes)")
      ->transform(CLI::CheckedTransformer(
          std::map<std::string, tools::ExpressionSource>{
              {"localized", tools::ExpressionSource::localized},
              {"blendshapes", tools::ExpressionSource::blendshapes}},
          CLI::ignore_case))
      ->type_name("localized|blendshapes");
  command
      ->add_option("--symmetry", options->symmetry_path,
                   "vertex symmetry of the reference mesh, for the localized expressions")
      ->type_name("SYM.txt");
  command
      ->add_option("--blendshapes", options->blendshapes_path,
                   "eos blendshapes archive, for --expressions blendshapes (without it all "
                   "expression columns are zero)")
      ->type_name("B.bin");
  command
      ->add_option("--mapping", options->files.mapping_path,
                   "ibug-68 to vertex mapping (TOML, [landmark_mappings])")
      ->required()
      ->type_name("M.txt");
  command
      ->add_option("--contours", options->files.contours_path,
                   "outline vertices (JSON, model_contour)")
      ->required()
      ->type_name("C.json");
  command
      ->add_option("--offsets", options->offsets_path,
                   "where a detector puts the mapped points, relative to their vertices (TOML, "
                   "landmark_offsets); without it they lie on their vertices")
      ->type_name("O.txt");
  command->add_option("output", options->output_path, "Model file to write")
      ->required()
      ->type_name("OUT.bin");
  // CLI11 calls this from within app.parse, once the options are filled in, so whatever run_import
  // throws comes out of parse and is caught in run_command.
  command->callback([options] { run_import(*options); });
}

}  // namespace facefit::cli
