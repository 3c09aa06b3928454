#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/fitter_handle.h"
#include "cli/frame_input.h"
#include "cli/model_input.h"
#include "cli/pending_outputs.h"
#include "cli/photo_face_fit.h"
#include "cli/printable_text.h"
#include "cli/progress_bar.h"
#include "cli/standard_output.h"
#include "cli/temporary_files.h"
#include "photo/face_smoother.h"
#include "photo/fit_overlay.h"
#include "photo/motion_figures.h"
#include "photo/pose_plot.h"
#include "photo/shot_change.h"
#include "photo/subject_tracker.h"
#include "synthesis/head_pose.h"

// facefit video [--model M.bin] [--json OUT.json] [--csv OUT.csv [--coefficients]] [--out OUT.mp4]
//               [--plot OUT.png] [--smooth] [--fx F --fy F --cx X --cy Y | --fov DEG]
//               [--upsample N] [--detection-scale S] [--first-frame N] [--frames N] IN
//
// Follows one subject through the video, fits it in every frame and prints a summary as JSON. The
// table, the plot and the overlay video appear only when the whole run succeeded.
namespace facefit::cli {
namespace {

// Frame rate assumed when the container does not state one.
constexpr double kFallbackFramesPerSecond = 25.0;

// The smoothing's delay is measured against the raw track averaged over this many frames on
// either side, which removes most of the detector's noise without delaying anything.
constexpr int kLagReferenceHalfWindow = 3;

struct VideoOptions {
  std::string model_path;
  std::string video_path;
  std::string json_path;
  std::string csv_path;
  std::string out_path;
  std::string plot_path;
  bool smooth = false;
  bool coefficients = false;
  std::string predictor_path = photo::kDefaultShapePredictorPath;
  photo::CameraRequest camera;
  int max_upsampling = 0;
  double detection_scale = 1.0;
  int first_frame = 0;
  int frame_count = -1;  // all
};

// What one frame of the video left.
struct FrameRecord {
  int frame = 0;
  int faces = 0;
  int track = -1;  // -1: the subject was not seen
  bool new_track = false;
  bool cut = false;  // the frame starts a new shot
  std::optional<DetectedFaceFit> subject;
  std::optional<tools::FittedFace> smoothed;
  double detection_ms = 0.0;
};

double milliseconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

bool accepted(const FrameRecord& record) {
  return record.subject && record.subject->fit.face.accepted;
}

std::string number(double value, int decimals = 3) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string pose_fields(const tools::FittedFace& face) {
  const tools::HeadPose head = tools::head_pose_from_pose(face.pose);
  return number(head.yaw_degrees) + "," + number(head.pitch_degrees) + "," +
         number(head.roll_degrees) + "," + number(head.translation.x()) + "," +
         number(head.translation.y()) + "," + number(head.translation.z());
}

std::string coefficient_fields(const Eigen::VectorXf& coefficients) {
  std::string text;
  for (Eigen::Index i = 0; i < coefficients.size(); ++i) {
    text += "," + number(coefficients[i], 5);
  }
  return text;
}

std::string coefficient_header(const char* prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += std::string(",") + prefix + std::to_string(i);
  }
  return text;
}

std::string name_header(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += "," + name;
  }
  return text;
}

std::string pose_table(const VideoOptions& options, const std::vector<FrameRecord>& records,
                       double fps, const FittableModel& fittable) {
  const FaceModel& model = *fittable.model;
  const int identity_count = static_cast<int>(model.identity_basis.cols());
  const int expression_count = static_cast<int>(model.expression_basis.cols());
  std::string csv =
      "frame,time_s,shot_change,faces,track,accepted,yaw,pitch,roll,tx,ty,tz,reprojection_rms_px,"
      "relative_rms,poor_fit";
  if (options.smooth) {
    csv += ",smoothed_yaw,smoothed_pitch,smoothed_roll,smoothed_tx,smoothed_ty,smoothed_tz";
  }
  if (options.coefficients) {
    csv += coefficient_header("identity_", identity_count) + name_header(fittable.expression_names);
  }
  csv += "\n";
  const std::string no_pose = ",,,,,";
  for (const FrameRecord& record : records) {
    csv += std::to_string(record.frame) + "," + number(record.frame / fps, 4) + "," +
           (record.cut ? "1" : "0") + "," + std::to_string(record.faces) + "," +
           (record.track >= 0 ? std::to_string(record.track) : "") + "," +
           (accepted(record) ? "1" : "0") + ",";
    if (accepted(record)) {
      const DetectedFaceFit& subject = *record.subject;
      csv += pose_fields(subject.fit.face) + "," + number(subject.fit.reprojection->rms_px) + "," +
             number(subject.quality->relative_rms, 5) + "," + (subject.quality->poor ? "1" : "0");
    } else {
      csv += no_pose + ",,,";
    }
    if (options.smooth) {
      csv += "," + (record.smoothed ? pose_fields(*record.smoothed) : no_pose);
    }
    if (options.coefficients) {
      if (accepted(record)) {
        const tools::FittedFace& face =
            record.smoothed ? *record.smoothed : record.subject->fit.face;
        csv +=
            coefficient_fields(face.identity_coeffs) + coefficient_fields(face.expression_coeffs);
      } else {
        csv += std::string(static_cast<std::size_t>(identity_count + expression_count), ',');
      }
    }
    csv += "\n";
  }
  return csv;
}

std::vector<photo::RotationSample> rotation_samples(const std::vector<FrameRecord>& records,
                                                    bool smoothed) {
  std::vector<photo::RotationSample> samples;
  for (const FrameRecord& record : records) {
    if (!accepted(record) || (smoothed && !record.smoothed)) {
      continue;
    }
    const tools::FittedFace& face = smoothed ? *record.smoothed : record.subject->fit.face;
    samples.push_back({record.frame, record.track,
                       photo::nearest_rotation(face.pose.topLeftCorner<3, 3>().cast<double>())});
  }
  return samples;
}

nlohmann::ordered_json jitter_json(const photo::JitterFigures& figures) {
  return {{"steps", figures.steps},
          {"median_step_degrees", figures.median_step_degrees},
          {"p95_step_degrees", figures.p95_step_degrees},
          {"share_over_5_degrees", figures.share_over_5_degrees}};
}

nlohmann::ordered_json time_json(std::vector<double> times) {
  if (times.empty()) {
    return nullptr;
  }
  std::sort(times.begin(), times.end());
  double sum = 0.0;
  for (const double time : times) {
    sum += time;
  }
  return {{"mean", sum / static_cast<double>(times.size())}, {"median", times[times.size() / 2]}};
}

nlohmann::ordered_json summary_json(const VideoOptions& options,
                                    const std::vector<FrameRecord>& records, double fps,
                                    const cv::Size& size, const photo::PictureCamera& camera) {
  int with_face = 0, with_subject = 0, fitted = 0, poor = 0, tracks = 0, cuts = 0;
  std::vector<double> detection_ms, fit_ms;
  for (const FrameRecord& record : records) {
    with_face += record.faces > 0 ? 1 : 0;
    with_subject += record.subject ? 1 : 0;
    fitted += accepted(record) ? 1 : 0;
    poor += accepted(record) && record.subject->quality->poor ? 1 : 0;
    tracks = std::max(tracks, record.track + 1);
    cuts += record.cut ? 1 : 0;
    detection_ms.push_back(record.detection_ms);
    if (record.subject) {
      fit_ms.push_back(record.subject->fit.fit_time_ms);
    }
  }
  const std::vector<photo::RotationSample> raw = rotation_samples(records, false);
  nlohmann::ordered_json jitter = {{"raw", jitter_json(photo::rotation_jitter(raw))}};
  nlohmann::ordered_json lag = nullptr;
  if (options.smooth) {
    const std::vector<photo::RotationSample> smoothed = rotation_samples(records, true);
    jitter["smoothed"] = jitter_json(photo::rotation_jitter(smoothed));
    lag = photo::rotation_lag_frames(photo::centred_rotation_average(raw, kLagReferenceHalfWindow),
                                     smoothed);
  }
  return {{"video", options.video_path},
          {"model", printable_text(options.model_path)},
          {"first_frame", options.first_frame},
          {"frames", static_cast<int>(records.size())},
          {"frames_per_second", fps},
          {"image_size", {size.width, size.height}},
          {"intrinsics", camera_json(camera)},
          {"frames_with_face", with_face},
          {"frames_with_subject", with_subject},
          {"frames_fitted", fitted},
          {"poor_fits", poor},
          {"shot_changes", cuts},
          {"tracks", tracks},
          {"smoothed", options.smooth},
          {"rotation_jitter", jitter},
          {"smoothing_lag_frames", lag},
          {"detection_time_ms", time_json(detection_ms)},
          {"fit_time_ms", time_json(fit_ms)}};
}

std::vector<std::string> output_paths(const VideoOptions& options) {
  std::vector<std::string> paths;
  for (const std::string* path :
       {&options.json_path, &options.csv_path, &options.out_path, &options.plot_path}) {
    if (!path->empty()) {
      paths.push_back(*path);
    }
  }
  return paths;
}

// The overlay video as OpenCV writes it, frame by frame, to a temporary beside the destination
// (with the destination's extension, from which OpenCV picks the container; for stdout an AVI in
// the current directory); its bytes join the command's other outputs at the end, so a failed run
// leaves no partial video behind.
class VideoScratch {
 public:
  explicit VideoScratch(const std::string& destination)
      : path_(destination.empty() ? "" : scratch_name(destination)),
        registration_(path_.empty() ? nullptr : std::make_unique<TemporaryRegistration>(path_)) {}
  ~VideoScratch() {
    if (!path_.empty()) {
      std::remove(path_.c_str());
    }
  }
  VideoScratch(const VideoScratch&) = delete;
  VideoScratch& operator=(const VideoScratch&) = delete;

  const std::string& path() const { return path_; }
  std::vector<std::uint8_t> bytes() const {
    const std::string content = read_file_bytes(path_);
    return {content.begin(), content.end()};
  }

 private:
  static std::string scratch_name(const std::string& destination) {
    if (names_standard_output(destination)) {
      // Standard output has no directory: the video is made in the current one.
      return "facefit-overlay.partial" + std::to_string(::getpid()) + ".avi";
    }
    const std::size_t slash = destination.find_last_of('/');
    const std::size_t dot = destination.find_last_of('.');
    const bool has_extension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
    const std::string marker = ".partial" + std::to_string(::getpid());
    return has_extension ? destination.substr(0, dot) + marker + destination.substr(dot)
                         : destination + marker;
  }

  std::string path_;
  std::unique_ptr<TemporaryRegistration> registration_;
};

// The codec for the container the name's extension asks for; stdout gets Motion JPEG in AVI.
int video_fourcc(const std::string& path) {
  if (names_standard_output(path)) {
    return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  }
  const std::size_t dot = path.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == "mp4" || extension == "m4v" || extension == "mov") {
    return cv::VideoWriter::fourcc('m', 'p', '4', 'v');
  }
  if (extension == "avi") {
    return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  }
  throw CommandError(path + ": give the overlay video an .mp4 or .avi name");
}

void draw_overlay_frame(cv::Mat& picture, const FrameRecord& record,
                        const std::shared_ptr<const FaceModel>& model) {
  std::string caption = "frame " + std::to_string(record.frame);
  if (record.subject) {
    FaceOverlay overlay;
    make_face_overlay(overlay, *record.subject, model, "",
                      record.smoothed ? &*record.smoothed : nullptr);
    photo::draw_fit(picture, overlay.face);
    caption += (record.smoothed ? " (smoothed)  " : "  ") + photo::fit_caption(overlay.face);
  } else {
    caption += record.faces > 0 ? "  subject not seen" : "  no face";
  }
  photo::draw_caption(picture, {caption});
}

void run_video(VideoOptions options) {
  options.model_path = model_path_or_default(options.model_path);
  FitterHandle handle(options.model_path);
  const FittableModel fittable = read_fittable_model(options.model_path);
  const std::shared_ptr<const FaceModel>& model = fittable.model;
  std::unique_ptr<photo::FaceDetector> detector;
  try {
    detector = std::make_unique<photo::FaceDetector>(options.predictor_path);
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }
  cv::VideoCapture capture(options.video_path);
  if (!capture.isOpened()) {
    throw CommandError(options.video_path + ": not a video OpenCV can read");
  }
  double fps = capture.get(cv::CAP_PROP_FPS);
  if (!(fps > 0.0 && fps < 1000.0)) {
    fps = kFallbackFramesPerSecond;
  }
  const int stated_frames = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
  cv::Mat picture;
  for (int skipped = 0; skipped < options.first_frame; ++skipped) {
    if (!capture.read(picture)) {
      throw CommandError(options.video_path + ": has fewer than " +
                         std::to_string(options.first_frame + 1) + " frames");
    }
  }
  const int wanted = options.frame_count >= 0 ? options.frame_count
                                              : std::max(stated_frames - options.first_frame, 0);

  InputFiles inputs;
  inputs.add(options.model_path);
  inputs.add(options.video_path);
  inputs.add(options.predictor_path);
  check_output_paths(inputs, output_paths(options));
  const VideoScratch video_scratch(options.out_path);
  cv::VideoWriter writer;
  std::optional<photo::PictureCamera> camera;
  cv::Size size;
  photo::DetectionSettings detection_settings;
  detection_settings.max_upsampling = options.max_upsampling;
  detection_settings.detection_scale = options.detection_scale;
  photo::SubjectTracker tracker;
  photo::ShotChangeDetector shots;
  photo::FaceSmoother smoother;
  std::vector<FrameRecord> records;
  int track = -1;
  ProgressBar bar("video", static_cast<std::size_t>(wanted));
  for (int frame = options.first_frame;
       (options.frame_count < 0 || frame < options.first_frame + options.frame_count) &&
       capture.read(picture);
       ++frame) {
    if (!camera) {
      size = picture.size();
      try {
        camera = photo::choose_camera(options.camera, size.width, size.height, std::nullopt);
      } catch (const std::invalid_argument& error) {
        throw CommandError(std::string("camera: ") + error.what());
      }
      if (!options.out_path.empty() &&
          !writer.open(video_scratch.path(), video_fourcc(options.out_path), fps, size)) {
        throw CommandError(options.out_path + ": OpenCV cannot write this video");
      }
    }
    FrameRecord record;
    record.frame = frame;
    record.cut = shots.is_cut(picture);
    if (record.cut) {
      tracker.reset();
    }
    const auto detection_start = std::chrono::steady_clock::now();
    const std::vector<photo::DetectedFace> faces = detector->detect(picture, detection_settings);
    record.detection_ms = milliseconds_since(detection_start);
    record.faces = static_cast<int>(faces.size());
    std::vector<cv::Rect2d> boxes;
    std::vector<double> scores;
    for (const photo::DetectedFace& face : faces) {
      boxes.push_back(face.box);
      scores.push_back(face.score);
    }
    const photo::TrackStep step = tracker.step(boxes, scores);
    if (step.face) {
      if (step.new_track) {
        ++track;
        smoother.reset();
      }
      record.track = track;
      record.new_track = step.new_track;
      record.subject = fit_detected_face(
          handle.get(), model, faces[static_cast<std::size_t>(*step.face)], camera->intrinsics,
          options.video_path + " frame " + std::to_string(frame));
      if (options.smooth && accepted(record)) {
        record.smoothed =
            smoother.smooth(record.subject->fit.face, !record.subject->quality->poor, frame / fps);
      }
    }
    if (writer.isOpened()) {
      draw_overlay_frame(picture, record, model);
      writer.write(picture);
    }
    records.push_back(std::move(record));
    bar.draw(records.size());
  }
  bar.finish();
  writer.release();
  if (records.empty()) {
    throw CommandError(options.video_path + ": holds no frame to read");
  }
  PendingOutputs files(&inputs);
  if (!options.out_path.empty()) {
    files.add(options.out_path, video_scratch.bytes());
  }
  if (!options.csv_path.empty()) {
    files.add(options.csv_path, pose_table(options, records, fps, fittable));
  }
  if (!options.plot_path.empty()) {
    std::vector<photo::PlotFrame> plot_frames;
    for (const FrameRecord& record : records) {
      photo::PlotFrame plot_frame;
      plot_frame.frame = record.frame;
      plot_frame.new_track = record.new_track;
      if (accepted(record)) {
        plot_frame.raw = tools::head_pose_from_pose(record.subject->fit.face.pose);
      }
      if (record.smoothed) {
        plot_frame.smoothed = tools::head_pose_from_pose(record.smoothed->pose);
      }
      plot_frames.push_back(plot_frame);
    }
    std::vector<std::uint8_t> png;
    if (!cv::imencode(".png", photo::pose_plot(plot_frames, "head pose: " + options.video_path),
                      png)) {
      throw CommandError(options.plot_path + ": the plot could not be encoded as PNG");
    }
    files.add(options.plot_path, png);
  }
  const std::string text = readable_json(summary_json(options, records, fps, size, *camera)) + "\n";
  if (!options.json_path.empty()) {
    files.add(options.json_path, text);
  }
  files.commit();
  if (options.json_path.empty()) {
    ReportStream(output_paths(options)).write(text);
  }
}

}  // namespace

void add_video_command(CLI::App& app) {
  auto options = std::make_shared<VideoOptions>();
  CLI::App* command = app.add_subcommand(
      "video",
      "Follow one face through a video, fit it in every frame and print a summary as JSON; "
      "write a pose table, an overlay video and a pose plot.");
  command
      ->add_option("--model", options->model_path,
                   "Model file to fit with (default: the default model)")
      ->type_name("M.bin");
  command->add_option("--json", options->json_path, "Write the summary here instead of stdout")
      ->type_name("OUT.json");
  command->add_option("--csv", options->csv_path, "Pose table, one row per frame")
      ->type_name("OUT.csv");
  command->add_flag("--coefficients", options->coefficients,
                    "Add the identity and expression coefficients to the table");
  command->add_option("--out", options->out_path, "Overlay video (.mp4 or .avi)")
      ->type_name("OUT.mp4");
  command->add_option("--plot", options->plot_path, "Plot of the head pose over time (PNG)")
      ->type_name("OUT.png");
  command->add_flag("--smooth", options->smooth,
                    "Smooth the pose and expression over time (One Euro filters) and average "
                    "the identity over the confident fits");
  add_camera_options(*command, options->camera);
  add_predictor_option(*command, options->predictor_path);
  command
      ->add_option("--upsample", options->max_upsampling,
                   "Double a frame up to N times when no face is found at its size")
      ->check(CLI::Range(0, 4))
      ->capture_default_str()
      ->type_name("N");
  command
      ->add_option("--detection-scale", options->detection_scale,
                   "Search for faces on frames scaled by this factor (landmarks stay at full size)")
      ->check(CLI::Range(0.1, 4.0))
      ->capture_default_str()
      ->type_name("S");
  command->add_option("--first-frame", options->first_frame, "Start at this frame (from 0)")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  command->add_option("--frames", options->frame_count, "Process at most N frames")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  command->add_option("video", options->video_path, "Video file (any format OpenCV reads)")
      ->required()
      ->check(CLI::ExistingFile)
      ->type_name("IN");
  command->callback([options] { run_video(*options); });
}

}  // namespace facefit::cli
