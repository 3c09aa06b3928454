/*
 * Registers the `photo` subcommand and carries it out. Parsing fills one PhotoOptions, and the
 * callback starts run_photo, which loads the model and the detector once and settles the output
 * paths before any picture is fitted. Each picture then goes in turn through fit_picture, which
 * reads it, chooses a camera, detects the faces, fits each and, when asked, draws the fits. The
 * JSON of all the faces gathers in one array, and a single commit at the end publishes the
 * results.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/fitter_handle.h"
#include "cli/model_input.h"
#include "cli/output_plan.h"
#include "cli/photo_face_fit.h"
#include "cli/printable_text.h"
#include "photo/detector_registry.h"
#include "photo/landmark_predictor.h"
#include "photo/photo_overlay.h"
#include "photo/picture_file.h"

// facefit photo [--model M.bin] [--json OUT.json] [--overlay OUT.png | --overlay-dir DIR]
//               [--fx F --fy F --cx X --cy Y | --fov DEG] [--predictor FILE] IMAGE...
//
// Every picture is read and fitted before anything is written, so an error leaves nothing behind.
namespace facefit::cli {
namespace {

// An empty json_path, overlay_path or overlay_dir means that output was not asked for. run_photo
// refuses overlay_path and overlay_dir together.
struct PhotoOptions {
  std::string model_path;
  std::vector<std::string> image_paths;
  std::string json_path;
  std::string overlay_path;
  std::string overlay_dir;
  std::string predictor_path = photo::kDefaultShapePredictorPath;
  photo::CameraRequest camera;
  int max_upsampling = 2;
};

// `faces` holds one JSON object per detected face, in the detector's order, and stays empty when
// there is none. `overlay_png` is filled only when an overlay was asked for.
struct PictureResult {
  std::vector<nlohmann::ordered_json> faces;
  std::vector<std::uint8_t> overlay_png;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// "photos/astronaut.png" -> "astronaut"
std::string file_stem(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.find_last_of('.');
  // Only the last extension goes: "a.b.png" gives "a.b". A name whose only dot comes first, such
  // as ".png", is kept whole, since cutting it would leave an empty stem.
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// One overlay per picture, or none: OUT.png numbered for several pictures, or DIR/<stem>.png.
std::vector<std::string> overlay_paths(const PhotoOptions& options) {
  // The result is either empty or runs parallel to image_paths; run_photo indexes it by picture.
  std::vector<std::string> paths;
  const std::size_t count = options.image_paths.size();
  for (std::size_t index = 0; index < count; ++index) {
    if (!options.overlay_path.empty()) {
      paths.push_back(numbered_output_path(options.overlay_path, index, count));
    } else if (!options.overlay_dir.empty()) {
      paths.push_back(options.overlay_dir + "/" + file_stem(options.image_paths[index]) + ".png");
    }
  }
  return paths;
}

std::vector<std::string> input_paths(const PhotoOptions& options) {
  std::vector<std::string> paths = {options.model_path, options.predictor_path};
  paths.insert(paths.end(), options.image_paths.begin(), options.image_paths.end());
  return paths;
}

// `overlays` is taken by value because run_photo still needs its own list, without the JSON path,
// to index by picture.
std::vector<std::string> output_paths(const PhotoOptions& options,
                                      std::vector<std::string> overlays) {
  overlays.push_back(options.json_path);
  return overlays;
}

photo::PictureCamera picture_camera(const PhotoOptions& options, const photo::PictureFile& file) {
  try {
    return photo::choose_camera(options.camera, file.picture.cols, file.picture.rows,
                                file.exif_focal_35mm);
  } catch (const std::invalid_argument& error) {
    throw CommandError(std::string("camera: ") + error.what());
  }
}

// A picture without faces is no error: it adds a line on stderr, yields no JSON, and still gets
// its PNG when an overlay was asked for. The camera is chosen once per picture and shared by all
// its faces.
PictureResult fit_picture(const PhotoOptions& options, const std::string& path,
                          const photo::FaceLandmarkDetector& detector, FitHandle handle,
                          const FittableModel& fittable) {
  const std::shared_ptr<const FaceModel>& model = fittable.model;
  photo::PictureFile file;
  try {
    file = photo::read_picture_file(path);
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }
  cv::Mat& picture = file.picture;
  const photo::PictureCamera camera = picture_camera(options, file);
  photo::DetectionSettings settings;
  settings.max_upsampling = options.max_upsampling;
  const auto detection_start = std::chrono::steady_clock::now();
  const std::vector<photo::DetectedFace> detections = detector.detect(picture, settings);
  const double detection_ms = milliseconds_since(detection_start);
  if (detections.empty()) {
    std::fprintf(stderr, "facefit: %s: no face found\n", path.c_str());
  }

  PictureResult result;
  // Each overlay points into its face's fit, so both live until the picture is drawn.
  std::vector<DetectedFaceFit> faces;
  faces.reserve(detections.size());
  for (std::size_t i = 0; i < detections.size(); ++i) {
    const std::string label = std::to_string(i + 1);
    // Faces count from 1: the first in "a.png" is fitted as "a.png face 1", and the same number
    // goes into "face" and the overlay, so the two can be matched.
    faces.push_back(fit_detected_face(handle, model, detections[i], camera.intrinsics,
                                      path + " face " + label));
    nlohmann::ordered_json json = detected_face_json(faces.back(), path, fittable.expression_names);
    // ordered_json keeps insertion order, so the order of these assignments also decides where new
    // keys appear in the output.
    json["image"] = path;
    json["face"] = static_cast<int>(i + 1);
    json["image_size"] = {picture.cols, picture.rows};
    json["intrinsics"] = camera_json(camera);
    json["detection_time_ms"] = detection_ms;  // for the whole picture
    json["model"] = printable_text(options.model_path);
    result.faces.push_back(std::move(json));
  }
  if (!options.overlay_path.empty() || !options.overlay_dir.empty()) {
    std::vector<FaceOverlay> overlays(faces.size());
    std::vector<photo::OverlayFace> drawn;
    // Runs only after `faces` is complete: growing that vector could move the fits the overlays
    // point into.
    for (std::size_t i = 0; i < faces.size(); ++i) {
      make_face_overlay(overlays[i], faces[i], model, std::to_string(i + 1));
      drawn.push_back(overlays[i].face);
    }
    // Draws into the picture that was read, so it must come after detection, or the detector would
    // see the drawing.
    photo::draw_photo_overlay(picture, drawn);
    if (!cv::imencode(".png", picture, result.overlay_png)) {
      throw CommandError(path + ": the overlay could not be encoded as PNG");
    }
  }
  return result;
}

void run_photo(PhotoOptions options) {
  // Resolved first, because the model load, the list of inputs and the JSON all use the final
  // path.
  options.model_path = model_path_or_default(options.model_path);
  if (!options.overlay_path.empty() && !options.overlay_dir.empty()) {
    throw CommandError("--overlay and --overlay-dir: give one of them", kUsageExitStatus);
  }
  FitterHandle handle(options.model_path);
  const FittableModel model = read_fittable_model(options.model_path);
  std::unique_ptr<photo::FaceLandmarkDetector> detector;
  try {
    detector = photo::builtin_detectors().make(photo::kDefaultDetector, {options.predictor_path});
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }

  const std::vector<std::string> overlays = overlay_paths(options);
  OutputPlan outputs(input_paths(options), output_paths(options, overlays));

  // Made an array explicitly: a default value is null and would stay null if no picture had a
  // face.
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  for (std::size_t index = 0; index < options.image_paths.size(); ++index) {
    PictureResult result =
        fit_picture(options, options.image_paths[index], *detector, handle.get(), model);
    // Pictures with 2 and 1 faces give three entries in one flat array, told apart by "image" and
    // "face" (1, 2, 1).
    for (nlohmann::ordered_json& face : result.faces) {
      all.push_back(std::move(face));
    }
    if (!overlays.empty()) {
      outputs.add(overlays[index], result.overlay_png);
    }
  }
  // An exception from any picture leaves the loop before this line, so nothing is committed.
  outputs.commit_with_report(options.json_path, readable_json(all) + "\n");
}

}  // namespace

// CLI11 writes into the option fields when it parses, after this function has returned; the
// callback's shared_ptr keeps them alive until then.
void add_photo_command(CLI::App& app) {
  auto options = std::make_shared<PhotoOptions>();
  CLI::App* command = app.add_subcommand(
      "photo",
      "Find the faces in pictures (dlib's detector and 68-point predictor), fit each and print "
      "one JSON object per face; draw the fits over the pictures.");
  command
      ->add_option("--model", options->model_path,
                   "Model file to fit with (default: the default model)")
      ->type_name("M.bin");
  command->add_option("--json", options->json_path, "Write the JSON here instead of stdout")
      ->type_name("OUT.json");
  command
      ->add_option("--overlay", options->overlay_path,
                   "Draw the fits over the picture as PNG (several pictures: OUT-1.png, ...)")
      ->type_name("OUT.png");
  command
      ->add_option("--overlay-dir", options->overlay_dir,
                   "Draw the fits over each picture as DIR/<picture name>.png")
      ->check(CLI::ExistingDirectory)
      ->type_name("DIR");
  add_camera_options(*command, options->camera);
  add_predictor_option(*command, options->predictor_path);
  command
      ->add_option("--upsample", options->max_upsampling,
                   "Double a picture up to N times when no face is found at its size")
      ->check(CLI::Range(0, 4))
      ->capture_default_str()
      ->type_name("N");
  // Only that each exists is checked here, without opening it: each picture is opened once, by
  // the command, so a FIFO or /dev/stdin works and a directory is reported like any other bad
  // picture.
  command
      ->add_option("images", options->image_paths,
                   "Pictures (PNG, JPEG or WebP; at most 8192 x 8192 pixels)")
      ->required()
      ->check(CLI::ExistingPath)
      ->type_name("IMAGE");
  command->callback([options] { run_photo(*options); });
}

}  // namespace facefit::cli
