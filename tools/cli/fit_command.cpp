#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/fitter_handle.h"
#include "cli/frame_fit.h"
#include "cli/frame_input.h"
#include "cli/ibug68_input.h"
#include "cli/model_input.h"
#include "cli/output_plan.h"
#include "cli/parallel_frames.h"
#include "cli/printable_text.h"
#include "cli/standard_output.h"
#include "report/fit_picture.h"
#include "report/wavefront_obj.h"

// facefit fit --model M.bin [--jsonl] [--threads N] [--truth T.json]... [--svg OUT.svg]
//             [--obj OUT.obj] FRAME...
//
// Every input is read and checked before the first fit, and no output may replace an input. Each
// frame's result and files are written as soon as it and every frame before it are fitted, so a
// batch of any length needs the memory of a few frames per thread; a failure stops the batch with
// the frames before it written in full and no temporary left.
namespace facefit::cli {
namespace {

struct FitOptions {
  std::string model_path;
  std::vector<std::string> frame_paths;
  bool jsonl = false;
  int threads = 1;
  std::vector<std::string> truth_paths;
  std::string svg_path;
  std::string obj_path;
  bool ibug68 = false;
  std::pair<int, int> image_size{0, 0};
  Ibug68Camera camera;
};

// What one frame leaves for the output: its result object, and its picture and mesh if asked.
struct FrameOutput {
  nlohmann::ordered_json result;
  std::string svg;
  std::string obj;
};

std::vector<tools::GroundTruth> read_truths(const FitOptions& options,
                                            const std::vector<FrameSource>& frames,
                                            const FaceModel& model) {
  if (options.truth_paths.empty()) {
    return {};
  }
  if (options.truth_paths.size() != frames.size()) {
    throw CommandError("--truth: " + std::to_string(options.truth_paths.size()) +
                           " truth files for " + std::to_string(frames.size()) +
                           " frames; give one per frame, in frame order",
                       kUsageExitStatus);
  }
  std::vector<tools::GroundTruth> truths;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    truths.push_back(read_ground_truth(options.truth_paths[i]));
    check_truth_matches(truths.back(), display_name(options.truth_paths[i]), frames[i], model);
  }
  return truths;
}

Ibug68Camera camera_of(const FitOptions& options) {
  Ibug68Camera camera = options.camera;
  camera.image_width = options.image_size.first;
  camera.image_height = options.image_size.second;
  return camera;
}

FrameOutput frame_output(const FitOptions& options, const FrameSource& source, const FrameFit& fit,
                         const tools::GroundTruth* truth, const FittableModel& fittable) {
  const std::shared_ptr<const FaceModel>& model = fittable.model;
  FrameOutput output;
  output.result = fit_result_json(source, fit, truth, fittable.expression_names);
  output.result["model"] = printable_text(options.model_path);
  if (!options.svg_path.empty()) {
    output.svg = tools::fit_picture_svg({model, &fit.fitted, &fit.face, source.name});
  }
  if (!options.obj_path.empty()) {
    output.obj = tools::wavefront_obj(
        *model, tools::face_mesh(*model, fit.face.identity_coeffs, fit.face.expression_coeffs));
  }
  return output;
}

// Prints the results as they come, in order: the same text as one JSON document would be (one
// object, an array of them, or JSON Lines), without holding the batch. Each result goes out whole
// as soon as it is printed, so an interrupted batch keeps every finished result and no cut line.
class ResultPrinter {
 public:
  ResultPrinter(bool jsonl, std::size_t count, ReportStream stream)
      : jsonl_(jsonl), count_(count), stream_(stream) {}

  void print(std::size_t index, const nlohmann::ordered_json& result) {
    if (jsonl_) {
      stream_.write_record(result.dump() + "\n");
    } else if (count_ == 1) {
      stream_.write_record(readable_json(result) + "\n");
    } else {
      stream_.write_record((index == 0 ? "[\n  " : ",\n  ") + readable_json(result, 2) +
                           (index + 1 == count_ ? "\n]\n" : ""));
    }
  }

 private:
  bool jsonl_;
  std::size_t count_;
  ReportStream stream_;
};

std::vector<std::string> output_paths(const FitOptions& options, std::size_t count) {
  std::vector<std::string> paths;
  for (const std::string* path : {&options.svg_path, &options.obj_path}) {
    for (std::size_t index = 0; !path->empty() && index < count; ++index) {
      paths.push_back(numbered_output_path(*path, index, count));
    }
  }
  return paths;
}

std::vector<std::string> input_paths(const FitOptions& options) {
  std::vector<std::string> paths = {options.model_path};
  paths.insert(paths.end(), options.frame_paths.begin(), options.frame_paths.end());
  paths.insert(paths.end(), options.truth_paths.begin(), options.truth_paths.end());
  return paths;
}

// 68-point files fit the default model when no --model is given; frames of 122 points come from
// a model of their own (synth-frame) or from the caller's detector, so they name theirs.
std::string fit_model_path(const FitOptions& options) {
  if (options.model_path.empty() && !options.ibug68) {
    throw CommandError("--model is required, except with --ibug68 (which fits the default model)",
                       kUsageExitStatus);
  }
  return model_path_or_default(options.model_path);
}

void run_fit(FitOptions options) {
  options.model_path = fit_model_path(options);
  // The library's own verdict on the model comes first, so a refusal names its status code.
  std::vector<FitterHandle> handles;
  handles.emplace_back(options.model_path);
  const FittableModel fittable = read_fittable_model(options.model_path);
  const std::shared_ptr<const FaceModel>& model = fittable.model;
  const bool draws = !options.svg_path.empty() || !options.obj_path.empty();
  if (draws) {
    refuse_undrawable_model(options.model_path, *model);
  }
  const std::vector<FrameSource> frames =
      options.ibug68 ? read_ibug68_frames(options.frame_paths, camera_of(options))
                     : read_frames(options.frame_paths, options.jsonl);
  if (frames.empty()) {
    throw CommandError(display_name(options.frame_paths.front()) + ": holds no frame");
  }
  const std::vector<tools::GroundTruth> truths = read_truths(options, frames, *model);
  OutputPlan outputs(input_paths(options), output_paths(options, frames.size()));

  // One handle per worker: handles share nothing, so the workers need no lock to fit.
  const int workers =
      fit_thread_count(options.threads, frames.size(), std::thread::hardware_concurrency());
  for (int worker = 1; worker < workers; ++worker) {
    handles.emplace_back(options.model_path);
  }
  // Results wait here for the earlier frames; a few per worker keep every worker busy.
  const std::size_t window = 4 * static_cast<std::size_t>(workers);
  std::vector<FrameOutput> slots(window);
  // A picture or mesh on stdout ("-") has it to itself; the results then go to stderr.
  ResultPrinter printer(options.jsonl, frames.size(), outputs.report_stream());
  for_each_in_order(
      frames.size(), workers, window, "fitting",
      [&](int worker, std::size_t index) {
        const FrameFit fit = fit_frame_source(handles[worker].get(), frames[index], model);
        slots[index % window] = frame_output(options, frames[index], fit,
                                             truths.empty() ? nullptr : &truths[index], fittable);
      },
      [&](std::size_t index) {
        FrameOutput output = std::move(slots[index % window]);
        slots[index % window] = FrameOutput();
        if (!options.svg_path.empty()) {
          outputs.add(numbered_output_path(options.svg_path, index, frames.size()), output.svg);
        }
        if (!options.obj_path.empty()) {
          outputs.add(numbered_output_path(options.obj_path, index, frames.size()), output.obj);
        }
        outputs.commit();
        printer.print(index, output.result);
      });
}

}  // namespace

void add_fit_command(CLI::App& app) {
  auto options = std::make_shared<FitOptions>();
  CLI::App* command = app.add_subcommand(
      "fit", "Fit the model to frames through the C interface and print the results as JSON.");
  command
      ->add_option("--model", options->model_path,
                   "Model file to fit with (with --ibug68 the default model when not given)")
      ->type_name("M.bin");
  command->add_flag("--jsonl", options->jsonl,
                    "Frames are JSON Lines (one frame object per line); print one result per line");
  command
      ->add_option("--threads", options->threads,
                   "Fit on N threads, one fitter each (0: one per core; at most two per core and "
                   "one per frame); results stay in order")
      ->check(CLI::Range(0, 1024))
      ->capture_default_str()
      ->type_name("N");
  command
      ->add_option("--truth", options->truth_paths,
                   "Ground truth JSON from synth-frame, one per frame in order: add the errors")
      ->type_name("T.json");
  command
      ->add_option("--svg", options->svg_path,
                   "Draw each fit as SVG (several frames: OUT-1.svg, OUT-2.svg, ...)")
      ->type_name("OUT.svg");
  command
      ->add_option("--obj", options->obj_path,
                   "Write each fitted mesh as Wavefront OBJ (several frames: numbered)")
      ->type_name("OUT.obj");
  CLI::Option* ibug68 = command->add_flag(
      "--ibug68", options->ibug68,
      "FILEs hold 68 ibug-order points (.pts, or a JSON list of [x, y]) instead of frames");
  CLI::Option* image_size =
      command->add_option("--image-size", options->image_size, "Image width and height, pixels")
          ->check(CLI::PositiveNumber)
          ->type_name("W H");
  ibug68->needs(image_size);
  image_size->needs(ibug68);
  const auto add_intrinsic = [&](const char* name, std::optional<float>& value, const char* what) {
    command->add_option(name, value, what)->needs(ibug68)->type_name("PX");
  };
  add_intrinsic("--fx", options->camera.fx, "With --ibug68: focal length x (default: image width)");
  add_intrinsic("--fy", options->camera.fy, "With --ibug68: focal length y (default: fx)");
  add_intrinsic("--cx", options->camera.cx, "With --ibug68: principal point x (default: W / 2)");
  add_intrinsic("--cy", options->camera.cy, "With --ibug68: principal point y (default: H / 2)");
  ibug68->excludes(command->get_option("--jsonl"));
  command
      ->add_option("frames", options->frame_paths,
                   "Frame files: frame JSON or the 1656-byte record ('-' reads stdin); with "
                   "--ibug68, 68-point files")
      ->required()
      ->type_name("FRAME");
  command->callback([options] { run_fit(*options); });
}

}  // namespace facefit::cli
