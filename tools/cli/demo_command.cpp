/*
 * Runs the demo as one straight sequence in run_demo: it generates a model and a frame, commits
 * them to disk, reads them back for fitting, then commits the picture and mesh and prints the
 * report. Generated values and files on disk meet again in the report, where the print functions
 * set the fitted face beside the truth kept in memory. The constants at the top feed both the run
 * and the command lines it prints. The printing relies on an accepted fit, which run_demo checks
 * beforehand.
 */
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/fitter_handle.h"
#include "cli/frame_fit.h"
#include "cli/frame_input.h"
#include "cli/output_plan.h"
#include "cli/synthetic_frame.h"
#include "model/camera.h"
#include "report/fit_picture.h"
#include "report/fit_report.h"
#include "report/head_pose.h"
#include "report/wavefront_obj.h"
#include "synthesis/expression_names.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

// facefit demo --output-dir DIR
//
// The whole tool chain on the built-in synthetic model: make the model, synthesise a frame with a
// known answer, fit it through the C interface, report the fit against the truth, and draw it.
// The files are the ones make-model, synth-frame and fit would write; the demo prints those
// command lines.
namespace facefit::cli {
namespace {

constexpr std::int32_t kDemoVertexCount = 4000;
constexpr std::uint32_t kDemoModelSeed = 1;
// A truth with a large face near the image centre (about 450 px tall), the head turned and tilted
// by 12 to 15 degrees each way, and a few strong expressions.
constexpr std::uint32_t kDemoFrameSeed = 8;
// print_commands writes this with one decimal, so it must be exact at that precision: 0.25 would
// be printed as 0.2, and the printed synth-frame command would ask for a different noise.
constexpr double kDemoNoisePx = 0.5;
// The median of this many fits is the reported time: steady against one slow run.
constexpr int kTimedFits = 20;
// An upper limit per group; largest_entries returns fewer when the model has fewer coefficients.
constexpr int kCoefficientsShown = 5;

struct DemoOptions {
  std::string output_dir;
};

struct DemoPaths {
  std::string model;
  std::string frame_record;
  std::string frame_json;
  std::string truth;
  std::string svg;
  std::string obj;
};

// The braces fill DemoPaths by position, so these entries must stay in the order of its fields.
// All are strings, and the compiler would accept a swapped pair.
DemoPaths demo_paths(const std::string& directory) {
  const std::filesystem::path dir(directory);
  return {(dir / "face_model.bin").string(), (dir / "frame.bin").string(),
          (dir / "frame.json").string(),     (dir / "truth.json").string(),
          (dir / "frame.svg").string(),      (dir / "face.obj").string()};
}

// Words made of the listed characters pass unchanged; others go between single quotes, where a
// POSIX shell expands nothing. A quote inside has to close the string, add an escaped quote and
// reopen it, so it's becomes 'it'\''s'. An empty word becomes '', as it would otherwise vanish
// from the command line.
std::string shell_quoted(const std::string& word) {
  const bool plain = !word.empty() && word.find_first_not_of(
                                          "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                          "0123456789_./-+=:,@%") == std::string::npos;
  if (plain) {
    return word;
  }
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

std::string command_line(const std::string& program, const std::vector<std::string>& words) {
  std::string line = shell_quoted(program);
  for (const std::string& word : words) {
    line += " " + shell_quoted(word);
  }
  return line;
}

// Formats with a fixed number of decimals: 12.345 with 1 gives 12.3. snprintf bounds the text to
// the buffer, so a result over 63 characters is cut.
std::string decimal(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Indices of the `count` entries largest in magnitude, largest first.
std::vector<int> largest_entries(const Eigen::VectorXf& values, int count) {
  std::vector<int> order(static_cast<std::size_t>(values.size()));
  std::iota(order.begin(), order.end(), 0);
  // Keeps the middle iterator of partial_sort within the range when there are fewer values than
  // count.
  const auto shown = std::min<std::size_t>(order.size(), static_cast<std::size_t>(count));
  // Sorts the indices and leaves the values in place, so a caller can look up the same index in
  // the truth. For values 0.1, -2, 1.5 and a count of 2, the result is 1, 2.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(shown), order.end(),
                    [&values](int a, int b) { return std::abs(values[a]) > std::abs(values[b]); });
  order.resize(shown);
  return order;
}

// Takes a copy, so sorting leaves the caller's order alone. There must be at least one value: the
// even branch reads the entry before the middle. With 20 times it averages entries 9 and 10 of the
// sorted list.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

std::string head_pose_line(const tools::HeadPose& head) {
  return "yaw " + decimal(head.yaw_degrees, 2) + "°, pitch " + decimal(head.pitch_degrees, 2) +
         "°, roll " + decimal(head.roll_degrees, 2) + "°, translation (" +
         decimal(head.translation.x(), 3) + ", " + decimal(head.translation.y(), 3) + ", " +
         decimal(head.translation.z(), 3) + ") cm";
}

void print_inputs(const DemoPaths& paths, const FaceModel& model, const SyntheticFrame& synthetic) {
  const CameraIntrinsics& camera = synthetic.truth.camera;
  std::printf("facefit demo: a synthetic face with a known answer, fitted through the C API\n\n");
  // The column counts are Eigen indices, whose underlying type varies by platform; the casts make
  // them match %lld.
  std::printf(
      "Model   %s\n        %d vertices, %zu triangles, %lld identity and %lld expression "
      "coefficients (seed %u)\n",
      paths.model.c_str(), model.vertex_count(), model.triangles.size(),
      static_cast<long long>(model.identity_basis.cols()),
      static_cast<long long>(model.expression_basis.cols()), kDemoModelSeed);
  std::printf(
      "Frame   %s\n        %d x %d pinhole camera, fx = fy = %.1f px, principal point "
      "(%.0f, %.0f); truth seed %u, noise %.1f px\n\n",
      paths.frame_json.c_str(), synthetic.truth.image_width, synthetic.truth.image_height,
      camera.fx, camera.cx, camera.cy, kDemoFrameSeed, kDemoNoisePx);
}

// Prints the top four rows by (row, column) access, independent of how the matrix is stored, then
// fit and truth through the same conversion to angles so that the two lines compare directly.
void print_pose(const FrameFit& fit, const tools::GroundTruth& truth) {
  std::printf("Fitted pose, model space to camera space (translation in cm):\n");
  for (int row = 0; row < 4; ++row) {
    std::printf("  %10.5f %10.5f %10.5f %10.4f\n", fit.face.pose(row, 0), fit.face.pose(row, 1),
                fit.face.pose(row, 2), fit.face.pose(row, 3));
  }
  std::printf("Head pose  %s\n", head_pose_line(tools::head_pose_from_pose(fit.face.pose)).c_str());
  std::printf("Truth      %s\n\n", head_pose_line(tools::head_pose_from_pose(truth.pose)).c_str());
}

// The fitted values choose which rows appear. A coefficient that is large in the truth but small
// in the fit may therefore be absent here, though it still counts in the errors printed
// afterwards. Truth is read at the same indices, so both vectors need the same length; here they
// come from one model.
void print_coefficients(const FrameFit& fit, const tools::GroundTruth& truth) {
  std::printf("Largest identity coefficients (fitted, truth):\n");
  for (const int index : largest_entries(fit.face.identity_coeffs, kCoefficientsShown)) {
    std::printf("  identity %-18d %7.3f %7.3f\n", index, fit.face.identity_coeffs[index],
                truth.identity_coeffs[index]);
  }
  std::printf("Largest expression coefficients (fitted, truth):\n");
  for (const int index : largest_entries(fit.face.expression_coeffs, kCoefficientsShown)) {
    std::printf("  %-27s %7.3f %7.3f\n", tools::synthetic_expression_name(index).c_str(),
                fit.face.expression_coeffs[index], truth.expression_coeffs[index]);
  }
  std::printf("\n");
}

// Reads fit.reprojection without a test. fit_frame_source fills it just for an accepted face, so
// this must run after the acceptance check in run_demo.
void print_errors(const FrameFit& fit, const tools::GroundTruth& truth) {
  const tools::TruthErrors errors = tools::truth_errors(fit.face, truth);
  const Eigen::Vector3d& difference = errors.translation_difference;
  std::printf("Errors against the truth:\n");
  std::printf("  rotation                    %.3f°\n", errors.rotation_degrees);
  std::printf("  translation                 %.3f cm (x %+.3f, y %+.3f, z %+.3f)\n",
              errors.translation_error, difference.x(), difference.y(), difference.z());
  std::printf("  identity coefficients       RMS %.3f, largest %.3f\n", errors.identity_rms,
              errors.identity_max_abs);
  std::printf("  expression coefficients     RMS %.3f, largest %.3f\n", errors.expression_rms,
              errors.expression_max_abs);
  std::printf("Landmark reprojection RMS     %.3f px over %d landmarks\n", fit.reprojection->rms_px,
              kLandmarkCount);
}

// Builds the commands from the same constants and paths as the run itself, so changing a seed or
// the vertex count changes both. The fit command reads the JSON frame, as the demo does, and not
// the binary record.
void print_commands(const std::string& program, const DemoPaths& paths) {
  std::printf("The same with the facefit command:\n");
  const std::string lines[] = {
      command_line(program, {"make-model", "--vertices", std::to_string(kDemoVertexCount), "--seed",
                             std::to_string(kDemoModelSeed), paths.model}),
      command_line(program,
                   {"synth-frame", "--model", paths.model, "--seed", std::to_string(kDemoFrameSeed),
                    "--noise", decimal(kDemoNoisePx, 1), "--frame-json", paths.frame_json,
                    "--truth", paths.truth, paths.frame_record}),
      command_line(program, {"fit", "--model", paths.model, "--truth", paths.truth, "--svg",
                             paths.svg, "--obj", paths.obj, paths.frame_json})};
  for (const std::string& line : lines) {
    std::printf("  %s\n", line.c_str());
  }
}

void run_demo(const DemoOptions& options, const std::string& program) {
  std::error_code error;
  // An existing directory is no error here, so the demo can be run again with the same output
  // directory.
  std::filesystem::create_directories(options.output_dir, error);
  if (error) {
    throw CommandError(options.output_dir + ": cannot create the directory: " + error.message());
  }
  const DemoPaths paths = demo_paths(options.output_dir);

  tools::SyntheticModelOptions model_options;
  model_options.vertex_count = kDemoVertexCount;
  model_options.seed = kDemoModelSeed;
  const auto model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model(model_options));
  const SyntheticFrame synthetic = synthesise_seeded_frame(model, kDemoFrameSeed, kDemoNoisePx);
  // Names all six outputs up front, including the picture and mesh that are added after the fit.
  // The empty first list is the inputs: the demo reads no file of the user's.
  OutputPlan outputs(
      {}, {paths.model, paths.frame_record, paths.frame_json, paths.truth, paths.svg, paths.obj});
  tools::ModelFileOptions file_options;  // as make-model writes it
  file_options.expression_names = tools::synthetic_expression_names();
  outputs.add(paths.model, tools::encode_face_model(*model, file_options));
  outputs.add(paths.frame_record, frame_record_bytes(synthetic.frame));
  outputs.add(paths.frame_json, frame_json_text(synthetic.frame));
  outputs.add(paths.truth, ground_truth_text(synthetic));
  // The fitter and the frame reader below open these files by path, so they must be in place
  // before either starts.
  outputs.commit();

  // Through the files and the C interface, exactly as `facefit fit` on frame.json.
  const FitterHandle fitter(paths.model);
  // One path is given and false means the file is not JSON Lines, so the first source is the demo
  // frame.
  const FrameSource source = read_frames({paths.frame_json}, false).front();
  std::vector<double> times_ms;
  FrameFit fit;
  // Each run starts from a fresh copy of the source frame made by fit_frame_source. The times are
  // gathered from every run, while the face reported and drawn is that of the last one.
  for (int run = 0; run < kTimedFits; ++run) {
    fit = fit_frame_source(fitter.get(), source, model);
    times_ms.push_back(fit.fit_time_ms);
  }
  // Must come before the drawing and printing below, which need a fitted face and its reprojection
  // error.
  if (!fit.face.accepted) {
    throw CommandError(paths.frame_json + ": the library did not fit the demo frame");
  }
  outputs.add(paths.svg, tools::fit_picture_svg({model, &fit.fitted, &fit.face, source.name}));
  outputs.add(paths.obj,
              tools::wavefront_obj(*model, tools::face_mesh(*model, fit.face.identity_coeffs,
                                                            fit.face.expression_coeffs)));
  // A second commit, made before anything is printed, so the report names the picture and mesh
  // once they are written.
  outputs.commit();

  print_inputs(paths, *model, synthetic);
  print_pose(fit, synthetic.truth);
  print_coefficients(fit, synthetic.truth);
  print_errors(fit, synthetic.truth);
  std::printf("Fit time                      %.3f ms (median of %d fits)\n\n", median(times_ms),
              kTimedFits);
  std::printf("Picture  %s\nMesh     %s\n\n", paths.svg.c_str(), paths.obj.c_str());
  print_commands(program, paths);
}

}  // namespace

void add_demo_command(CLI::App& app, const std::string& program) {
  // CLI11 fills the options and runs the callback while parsing, after this function has returned.
  // The shared pointer captured by the callback keeps the option storage alive until then, and
  // program is captured by copy for the same reason.
  auto options = std::make_shared<DemoOptions>();
  CLI::App* command = app.add_subcommand(
      "demo", "Make the built-in model, synthesise a frame, fit it and draw the fit.");
  command->add_option("--output-dir", options->output_dir, "Directory for the files it writes")
      ->required()
      ->type_name("DIR");
  command->callback([options, program] { run_demo(*options, program); });
}

}  // namespace facefit::cli
