/*
 * Registers the video subcommand and runs it. run_video opens the inputs and the outputs, then
 * gives follow_video a sink: its prepare step draws the overlay into the picture, and its write
 * step feeds the table, the overlay video, the summary and the progress bar. The write step uses
 * plain counters and files without a lock, so it needs its calls one at a time and in frame order.
 * Afterwards the finished files are published, the plot is made from the summary, and a single
 * commit ends the run; an exception on the way skips that commit.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/frame_fit.h"
#include "cli/model_input.h"
#include "cli/output_plan.h"
#include "cli/photo_face_fit.h"
#include "cli/printable_text.h"
#include "cli/progress_bar.h"
#include "photo/face_follower.h"
#include "photo/fit_overlay.h"
#include "photo/motion_figures.h"
#include "photo/pose_plot.h"
#include "photo/video_pipeline.h"
#include "report/head_pose.h"

// facefit video [--model M.bin] [--json OUT.json] [--csv OUT.csv [--coefficients]] [--out OUT.mp4]
//               [--plot OUT.png] [--smooth] [--per-frame] [--landmark-samples K] [--threads N]
//               [--fx F --fy F --cx X --cy Y | --fov DEG] [--upsample N] [--detection-scale S]
//               [--first-frame N] [--frames N] IN
//
// Follows one subject through the video (photo/face_follower.h), fits it in every frame and
// prints a summary as JSON. The table and the overlay video are written frame by frame to
// temporaries beside their destinations; they, the plot and the summary appear only when the
// whole run succeeded.
namespace facefit::cli {
namespace {

// The smoothing's delay is measured against the raw track averaged over this many frames on
// either side, which removes most of the detector's noise without delaying anything.
constexpr int kLagReferenceHalfWindow = 3;

// The initialisers are the defaults of the options. An empty csv_path, out_path or plot_path means
// that output is not wanted, and an empty model_path is replaced in run_video.
struct VideoOptions {
  std::string model_path;
  std::string video_path;
  std::string json_path;
  std::string csv_path;
  std::string out_path;
  std::string plot_path;
  bool smooth = false;
  bool coefficients = false;
  bool per_frame = false;
  int landmark_samples = 1;
  int threads = 1;
  std::string predictor_path = photo::kDefaultShapePredictorPath;
  photo::CameraRequest camera;
  int max_upsampling = 0;
  double detection_scale = 1.0;
  int first_frame = 0;
  int frame_count = -1;  // all
};

// The gate to a frame's fit: once it returns true, the table reads the subject's reprojection and
// quality unchecked, so an accepted fit must come with both.
bool accepted(const photo::FollowedFrame& followed) {
  return followed.subject && followed.subject->fit.face.accepted;
}

// Fixed-point text, so 12.34567 becomes "12.346" with the default three decimals; the buffer keeps
// at most 63 characters.
std::string number(double value, int decimals = 3) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// Six fields with commas between them but none at either end, in the header's order: yaw, pitch,
// roll, tx, ty, tz.
std::string pose_fields(const tools::FittedFace& face) {
  const tools::HeadPose head = tools::head_pose_from_pose(face.pose);
  return number(head.yaw_degrees) + "," + number(head.pitch_degrees) + "," +
         number(head.roll_degrees) + "," + number(head.translation.x()) + "," +
         number(head.translation.y()) + "," + number(head.translation.z());
}

// Puts the comma before each value, so the text can follow a field already written and an empty
// vector adds nothing.
std::string coefficient_fields(const Eigen::VectorXf& coefficients) {
  std::string text;
  for (Eigen::Index i = 0; i < coefficients.size(); ++i) {
    text += "," + number(coefficients[i], 5);
  }
  return text;
}

// A prefix "identity_" with a count of 3 gives ",identity_0,identity_1,identity_2", with leading
// commas to match coefficient_fields.
std::string coefficient_header(const char* prefix, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    text += std::string(",") + prefix + std::to_string(i);
  }
  return text;
}

// The rows hold one field per expression coefficient, so the columns line up only when `names` has
// as many entries.
std::string name_header(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) {
    text += "," + name;
  }
  return text;
}

// The pose table, one row per frame as the frame is done, into a temporary beside the
// destination.
class PoseTable {
 public:
  // Keeps a reference to `options`, which must outlive the table. Without a --csv path file_ stays
  // null, and add() and publish() then do nothing.
  PoseTable(const VideoOptions& options, const FittableModel& fittable, OutputPlan& outputs)
      : options_(options),
        identity_count_(static_cast<int>(fittable.model->identity_basis.cols())),
        expression_count_(static_cast<int>(fittable.model->expression_basis.cols())) {
    if (options.csv_path.empty()) {
      return;
    }
    const std::string scratch = outputs.scratch_path(options.csv_path);
    file_ = std::fopen(scratch.c_str(), "wb");
    if (file_ == nullptr) {
      throw CommandError(options.csv_path + ": cannot create " + scratch);
    }
    std::string header =
        "frame,time_s,shot_change,faces,detector,track,accepted,yaw,pitch,roll,tx,ty,tz,"
        "reprojection_rms_px,relative_rms,poor_fit";
    if (options.smooth) {
      header += ",smoothed_yaw,smoothed_pitch,smoothed_roll,smoothed_tx,smoothed_ty,smoothed_tz";
    }
    if (options.coefficients) {
      header +=
          coefficient_header("identity_", identity_count_) + name_header(fittable.expression_names);
    }
    write(header + "\n");
  }
  ~PoseTable() {
    // Still open here only when publish() did not close it, as after an exception; the result of
    // fclose does not matter then, since the table is not handed over.
    if (file_ != nullptr) {
      std::fclose(file_);
    }
  }
  PoseTable(const PoseTable&) = delete;
  PoseTable& operator=(const PoseTable&) = delete;

  void add(const photo::FollowedFrame& followed) {
    if (file_ != nullptr) {
      write(row(followed));
    }
  }

  // Closes the table and hands it to the outputs.
  void publish(OutputPlan& outputs) {
    if (file_ == nullptr) {
      return;
    }
    // fclose writes out what is still buffered, so a full disk may show only here.
    const int closed = std::fclose(file_);
    // Cleared before the check: the stream is gone even when fclose fails, and the destructor must
    // not close it again.
    file_ = nullptr;
    if (closed != 0) {
      throw CommandError(options_.csv_path + ": write failed");
    }
    outputs.add_written(options_.csv_path);
  }

 private:
  void write(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
      throw CommandError(options_.csv_path + ": write failed");
    }
  }

  // Has to yield as many fields as the header has columns whatever the frame holds, so a missing
  // value leaves an empty field and the columns after it do not shift.
  std::string row(const photo::FollowedFrame& followed) const {
    // Five commas separate six empty fields, the number pose_fields writes.
    const std::string no_pose = ",,,,,";
    // The faces field is empty when the detector did not run, which is not the same as a count of
    // 0, and a negative track number also becomes an empty field.
    std::string csv = std::to_string(followed.index) + "," + number(followed.time_seconds, 4) +
                      "," + (followed.cut ? "1" : "0") + "," +
                      (followed.detector_ran ? std::to_string(followed.faces) : "") + "," +
                      (followed.detector_ran ? "1" : "0") + "," +
                      (followed.track >= 0 ? std::to_string(followed.track) : "") + "," +
                      (accepted(followed) ? "1" : "0") + ",";
    if (accepted(followed)) {
      const photo::FollowedFace& subject = *followed.subject;
      csv += pose_fields(subject.fit.face) + "," + number(subject.fit.reprojection->rms_px) + "," +
             number(subject.quality->relative_rms, 5) + "," + (subject.quality->poor ? "1" : "0");
    } else {
      // Nine empty fields: six for the pose, then one after each further comma for
      // reprojection_rms_px, relative_rms and poor_fit.
      csv += no_pose + ",,,";
    }
    if (options_.smooth) {
      // Tested on its own and not through accepted(), as the smoothed pose is a separate optional
      // of the frame.
      csv += "," + (followed.smoothed ? pose_fields(*followed.smoothed) : no_pose);
    }
    if (options_.coefficients) {
      if (accepted(followed)) {
        // Smoothed coefficients win when there are any, so these columns then belong to the
        // smoothed pose and not to the raw one.
        const tools::FittedFace& face =
            followed.smoothed ? *followed.smoothed : followed.subject->fit.face;
        csv +=
            coefficient_fields(face.identity_coeffs) + coefficient_fields(face.expression_coeffs);
      } else {
        // Each coefficient field brings its own leading comma, so 3 identity and 2 expression
        // coefficients leave ",,,,,".
        csv += std::string(static_cast<std::size_t>(identity_count_ + expression_count_), ',');
      }
    }
    return csv + "\n";
  }

  const VideoOptions& options_;
  int identity_count_;
  int expression_count_;
  std::FILE* file_ = nullptr;
};

// Mean and median of one stage's time per frame, over the frames it ran on.
class StageTimes {
 public:
  void add(double milliseconds) { times_.push_back(static_cast<float>(milliseconds)); }
  // Null when the stage did not run at all. The median of an even count is the upper of the two
  // middle values: 1, 2, 3 and 10 ms give a median of 3 and a mean of 4.
  nlohmann::ordered_json json() const {
    if (times_.empty()) {
      return nullptr;
    }
    std::vector<float> sorted = times_;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (const float time : sorted) {
      sum += time;
    }
    return {{"frames", static_cast<int>(sorted.size())},
            {"mean", sum / static_cast<double>(sorted.size())},
            {"median", sorted[sorted.size() / 2]}};
  }

 private:
  std::vector<float> times_;
};

// How far a track's identities spread about their mean: sums per track, so nothing grows with
// the frames.
class IdentitySpread {
 public:
  // Expects a track's frames in one run. A new number closes the running track and starts fresh
  // sums, so a track that came back later would be measured about a second mean of its own.
  void add(int track, const Eigen::VectorXf& identity) {
    if (track != track_) {
      close_track();
      track_ = track;
      sum_ = Eigen::VectorXd::Zero(identity.size());
      squared_sum_ = 0.0;
      count_ = 0;
    }
    // Summed in double because close_track() subtracts two large sums that lie close together.
    sum_ += identity.cast<double>();
    squared_sum_ += identity.cast<double>().squaredNorm();
    ++count_;
  }
  // The root mean square distance of the identities from their track's mean, coefficient units
  // (standard deviations for the Surrey Face Model), over all tracks' frames.
  double rms_distance() {
    // Takes in the running track, whose frames would otherwise be missing from the result. Call
    // this after the last add(), since closing a track does not clear its sums.
    close_track();
    return frames_ > 0 ? std::sqrt(squared_distance_sum_ / frames_) : 0.0;
  }

 private:
  void close_track() {
    if (count_ > 0) {
      // The squared distances from the mean add up to the sum of squares less the squared sum over
      // the count: for the values 1 and 3 that is 10 - 16 / 2 = 2. The max catches a result that
      // rounding has pushed just below zero.
      squared_distance_sum_ += std::max(0.0, squared_sum_ - sum_.squaredNorm() / count_);
      frames_ += count_;
      count_ = 0;
    }
  }
  // No track numbered from 0 matches -1, so the first add() goes through the branch that sizes
  // sum_.
  int track_ = -1;
  Eigen::VectorXd sum_;
  double squared_sum_ = 0.0;
  int count_ = 0;
  double squared_distance_sum_ = 0.0;
  int frames_ = 0;
};

nlohmann::ordered_json jitter_json(const photo::JitterFigures& figures) {
  return {{"steps", figures.steps},
          {"median_step_degrees", figures.median_step_degrees},
          {"p95_step_degrees", figures.p95_step_degrees},
          {"share_over_5_degrees", figures.share_over_5_degrees}};
}

// What the summary and the plot need of every frame, kept as the frames pass: counts, the
// rotations of the fitted frames, the angles for the plot and the stage times.
class VideoSummary {
 public:
  // Call once per decoded frame, in video order: the identity spreads need each track in one run,
  // and the plot entries are stored as they come.
  void add(const photo::VideoFrame& frame, const photo::FollowedFrame& followed, double write_ms) {
    ++frames_;
    const bool fitted = accepted(followed);
    // A subject that was followed rather than detected counts as a face too; the detector's count
    // alone would miss it.
    with_face_ += followed.faces > 0 || (followed.subject && !followed.subject->detected) ? 1 : 0;
    with_subject_ += followed.subject ? 1 : 0;
    fitted_ += fitted ? 1 : 0;
    poor_ += fitted && followed.subject->quality->poor ? 1 : 0;
    // Tracks are numbered from 0, so the highest number plus one is their count, as long as none
    // is left out. A frame with track -1 changes nothing.
    tracks_ = std::max(tracks_, followed.track + 1);
    cuts_ += followed.cut ? 1 : 0;
    detector_runs_ += followed.detector_ran ? 1 : 0;
    decode_.add(frame.decode_ms);
    // A stage's time is added only on frames where the stage ran, so idle frames do not pull its
    // mean down.
    if (followed.detector_ran) {
      detection_.add(followed.detection_ms);
    }
    if (followed.subject && !followed.subject->detected) {
      landmarks_.add(followed.landmarks_ms);
    }
    if (followed.subject) {
      fit_.add(followed.fit_ms);
    }
    write_.add(write_ms);

    // An entry is stored for the frame whether or not it was fitted; without a pose its raw and
    // smoothed members keep their initial state.
    photo::PlotFrame plot_frame;
    plot_frame.frame = followed.index;
    plot_frame.new_track = followed.new_track;
    if (fitted) {
      const tools::FittedFace& face = followed.subject->fit.face;
      plot_frame.raw = tools::head_pose_from_pose(face.pose);
      // Samples carry their frame index and track because raw_ and smoothed_ leave out frames
      // without a pose, so a position in the list is not a frame number.
      raw_.push_back({followed.index, followed.track, rotation_of(face)});
      raw_identity_.add(followed.track, face.identity_coeffs);
    }
    if (followed.smoothed) {
      plot_frame.smoothed = tools::head_pose_from_pose(followed.smoothed->pose);
      smoothed_.push_back({followed.index, followed.track, rotation_of(*followed.smoothed)});
      smoothed_identity_.add(followed.track, followed.smoothed->identity_coeffs);
    }
    plot_.push_back(plot_frame);
  }

  int frames() const { return frames_; }
  const std::vector<photo::PlotFrame>& plot_frames() const { return plot_; }

  // Meant for the end of the run. It is not const because rms_distance() closes the last track.
  nlohmann::ordered_json json(const VideoOptions& options, const photo::VideoFrames& video,
                              const photo::PictureCamera& camera, int threads) {
    nlohmann::ordered_json jitter = {{"raw", jitter_json(photo::rotation_jitter(raw_))}};
    nlohmann::ordered_json identity = {{"raw", raw_identity_.rms_distance()}};
    // Stays null without --smooth, so the key is in the summary either way.
    nlohmann::ordered_json lag = nullptr;
    if (options.smooth) {
      jitter["smoothed"] = jitter_json(photo::rotation_jitter(smoothed_));
      identity["smoothed"] = smoothed_identity_.rms_distance();
      // With a half window of 3 the reference takes in up to seven raw frames, three on each side
      // of the one in the middle.
      lag = photo::rotation_lag_frames(
          photo::centred_rotation_average(raw_, kLagReferenceHalfWindow), smoothed_);
    }
    const cv::Size size = video.frame_size();
    return {{"video", options.video_path},
            {"model", printable_text(options.model_path)},
            {"first_frame", options.first_frame},
            {"frames", frames_},
            {"frames_per_second", video.frames_per_second()},
            {"image_size", {size.width, size.height}},
            {"intrinsics", camera_json(camera)},
            {"fitting", options.per_frame ? "per-frame" : "tracking"},
            {"threads", threads},
            {"undecodable_frames", video.undecodable_frames()},
            {"frames_with_face", with_face_},
            {"frames_with_subject", with_subject_},
            {"frames_fitted", fitted_},
            {"poor_fits", poor_},
            {"shot_changes", cuts_},
            {"tracks", tracks_},
            {"detector_runs", detector_runs_},
            {"smoothed", options.smooth},
            {"rotation_jitter", jitter},
            {"smoothing_lag_frames", lag},
            {"identity_spread", identity},
            {"decode_time_ms", decode_.json()},
            {"detection_time_ms", detection_.json()},
            {"landmark_time_ms", landmarks_.json()},
            {"fit_time_ms", fit_.json()},
            {"write_time_ms", write_.json()}};
  }

 private:
  // Uses the upper left 3x3 block of the pose and leaves the translation out, so the jitter and
  // lag figures are about orientation alone.
  static Eigen::Matrix3d rotation_of(const tools::FittedFace& face) {
    return photo::nearest_rotation(face.pose.topLeftCorner<3, 3>().cast<double>());
  }

  int frames_ = 0, with_face_ = 0, with_subject_ = 0, fitted_ = 0, poor_ = 0, tracks_ = 0,
      cuts_ = 0, detector_runs_ = 0;
  StageTimes decode_, detection_, landmarks_, fit_, write_;
  std::vector<photo::RotationSample> raw_, smoothed_;
  IdentitySpread raw_identity_, smoothed_identity_;
  std::vector<photo::PlotFrame> plot_;
};

// The codec for the container the name's extension asks for; stdout gets Motion JPEG in AVI.
int video_fourcc(const std::string& path) {
  // Tested first because "-" has no extension and would be refused below.
  if (names_standard_output(path)) {
    return cv::VideoWriter::fourcc('M', 'J', 'P', 'G');
  }
  // The last dot counts and case does not, so "clip.final.MP4" gives "mp4". A name without a dot
  // gives an empty extension and ends in the error.
  const std::size_t dot = path.find_last_of('.');
  std::string extension = dot == std::string::npos ? "" : path.substr(dot + 1);
  // The lambda takes an unsigned char because tolower is not defined for negative values other
  // than EOF, which a plain char could hold.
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

// The overlay video, frame by frame into a temporary beside the destination, with the input's
// size and frame rate; a frame that could not be decoded keeps its place as a dark frame, so the
// overlay stays in time with the input.
class OverlayVideo {
 public:
  OverlayVideo(const std::string& destination, double fps, const cv::Size& size,
               std::shared_ptr<const FaceModel> model, OutputPlan& outputs)
      : destination_(destination), size_(size), model_(std::move(model)) {
    // With no destination the writer stays closed, and wanted(), add(), add_undecodable() and
    // publish() all go by that.
    if (destination.empty()) {
      return;
    }
    // Chosen before the scratch path is asked for, so a name with an unsupported extension fails
    // first.
    const int fourcc = video_fourcc(destination);
    if (!writer_.open(outputs.scratch_path(destination, ".avi"), fourcc, fps, size)) {
      throw CommandError(destination + ": OpenCV cannot write this video");
    }
  }

  bool wanted() const { return writer_.isOpened(); }

  // Draws the fit over the frame's picture; for several frames at once, on any threads.
  void draw(cv::Mat& picture, const photo::FollowedFrame& followed) const {
    // Apart from its arguments the method only reads model_, which is const, and this is what lets
    // several threads share one OverlayVideo.
    std::string caption = "frame " + std::to_string(followed.index);
    if (followed.subject) {
      const photo::FollowedFace& subject = *followed.subject;
      // Declared outside the branch because face.reprojection may point into it until the fit and
      // its caption are done.
      std::optional<tools::LandmarkReprojection> smoothed_reprojection;
      if (followed.smoothed) {
        // The subject's own projections belong to the raw fit, so those of the smoothed pose and
        // coefficients are computed here.
        smoothed_reprojection =
            tools::reproject_landmarks(model_, subject.fit.fitted, followed.smoothed->pose,
                                       tools::face_mesh(*model_, followed.smoothed->identity_coeffs,
                                                        followed.smoothed->expression_coeffs));
      }
      photo::OverlayFace face;
      face.model = model_;
      face.frame = &subject.fit.fitted;
      // The fit and the reprojection are chosen by the same test, so the face and the landmarks
      // drawn belong together. The quality below remains that of the raw fit.
      face.fit = followed.smoothed ? &*followed.smoothed : &subject.fit.face;
      face.reprojection = followed.smoothed
                              ? &*smoothed_reprojection
                              : (subject.fit.reprojection ? &*subject.fit.reprojection : nullptr);
      face.quality = subject.quality ? &*subject.quality : nullptr;
      face.detected_points = &subject.landmarks.points;
      face.box = subject.landmarks.box;
      photo::draw_fit(picture, face);
      caption += std::string(subject.detected ? " detected" : " tracked") +
                 (followed.smoothed ? " (smoothed)  " : "  ") + photo::fit_caption(face);
    } else {
      // Faces without a subject mean that the detector found someone, but not the person being
      // followed.
      caption += followed.faces > 0 ? "  subject not seen" : "  no face";
    }
    photo::draw_caption(picture, {caption});
  }

  // The next frame of the video, drawn.
  void add(const cv::Mat& picture) {
    if (writer_.isOpened()) {
      writer_.write(picture);
    }
  }

  void add_undecodable(int index) {
    if (!writer_.isOpened()) {
      return;
    }
    // The writer expects pictures of the size it was opened with, here with three 8-bit channels
    // in colour.
    cv::Mat dark(size_, CV_8UC3, cv::Scalar(0, 0, 0));
    photo::draw_caption(dark, {"frame " + std::to_string(index) + "  could not be decoded"});
    writer_.write(dark);
  }

  void publish(OutputPlan& outputs) {
    if (!writer_.isOpened()) {
      return;
    }
    // Finishes the file, so it has to come before the plan is told that the output is written. It
    // also closes the writer, which makes a second publish() do nothing.
    writer_.release();
    outputs.add_written(destination_);
  }

 private:
  std::string destination_;
  cv::Size size_;
  std::shared_ptr<const FaceModel> model_;
  cv::VideoWriter writer_;
};

// --threads 0 is one per core; more than two per core only queue up.
int thread_count(int requested) {
  // hardware_concurrency() may return 0 when it cannot tell, which counts as one core. On 4 cores
  // a request of 0 gives 4 threads, 6 stays 6 and 20 becomes 8.
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return requested <= 0 ? cores : std::min(requested, 2 * cores);
}

photo::FollowSettings follow_settings(const VideoOptions& options) {
  photo::FollowSettings settings;
  // The option is the opposite of the setting: --per-frame turns the following of landmarks off.
  settings.track_landmarks = !options.per_frame;
  settings.box_samples = options.landmark_samples;
  settings.detection.max_upsampling = options.max_upsampling;
  settings.detection.detection_scale = options.detection_scale;
  settings.smooth = options.smooth;
  return settings;
}

// Takes the options by value because the model path is filled in here; `table` refers to this
// copy, which outlives it.
void run_video(VideoOptions options) {
  options.model_path = model_path_or_default(options.model_path);
  const FittableModel fittable = read_fittable_model(options.model_path);
  const std::shared_ptr<const FaceModel>& model = fittable.model;
  // An optional, so that the video can be opened inside the try block and used after it.
  std::optional<photo::VideoFrames> video;
  try {
    video.emplace(options.video_path, options.first_frame, options.frame_count);
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }
  const cv::Size size = video->frame_size();
  // Checked before any output is opened, so an unreadable video ends the run without a scratch
  // file.
  if (size.empty()) {
    throw CommandError(options.video_path + ": holds no frame to read");
  }
  photo::PictureCamera camera;
  try {
    camera = photo::choose_camera(options.camera, size.width, size.height, std::nullopt);
  } catch (const std::invalid_argument& error) {
    throw CommandError(std::string("camera: ") + error.what());
  }

  // Declared before the table and the overlay and so destroyed after them: when an exception ends
  // the run, their files are closed while the plan still exists.
  OutputPlan outputs({options.model_path, options.video_path, options.predictor_path},
                     {options.json_path, options.csv_path, options.out_path, options.plot_path});
  PoseTable table(options, fittable, outputs);
  OverlayVideo overlay(options.out_path, video->frames_per_second(), size, model, outputs);
  VideoSummary summary;

  // Last, as it takes a second: the predictor, read once for every thread.
  std::shared_ptr<const photo::LandmarkPredictor> predictor;
  try {
    predictor = std::make_shared<const photo::LandmarkPredictor>(options.predictor_path);
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }
  photo::FaceFollower follower(model, predictor, camera.intrinsics, follow_settings(options));
  const int threads = thread_count(options.threads);
  const int stated = video->stated_frames();
  // Used for the progress bar alone. 300 stated frames from frame 50 on give 250, and the max
  // keeps a negative difference from turning into a huge unsigned total.
  const int wanted =
      options.frame_count >= 0 ? options.frame_count : std::max(stated - options.first_frame, 0);
  ProgressBar bar("video", static_cast<std::size_t>(wanted));
  int done = 0;
  photo::FollowedFrameSink sink;
  // Left unset without --out, as nothing would use the drawn picture.
  if (overlay.wanted()) {
    sink.prepare = [&overlay](photo::VideoFrame& frame, photo::FollowedFrame& followed) {
      overlay.draw(frame.picture, followed);
    };
  }
  // Captures local variables by reference, so follow_video must be done with the sink when it
  // returns.
  sink.write = [&](photo::VideoFrame& frame, photo::FollowedFrame& followed) {
    const auto start = std::chrono::steady_clock::now();
    // The skipped frames come before this one in the video, so their dark frames are written
    // first. They get no table row and are not part of the summary's "frames".
    for (const int skipped : frame.skipped_before) {
      std::fprintf(stderr, "facefit: %s: frame %d could not be decoded; skipped\n",
                   options.video_path.c_str(), skipped);
      overlay.add_undecodable(skipped);
    }
    table.add(followed);
    overlay.add(frame.picture);
    // The time is taken while the arguments are evaluated, so it covers the warnings, the table
    // and the overlay but not the summary itself.
    summary.add(frame, followed,
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count());
    bar.draw(static_cast<std::size_t>(++done));
  };
  photo::follow_video(*video, follower, threads, sink);
  // Clears the bar before an error below can be printed on its line.
  bar.finish();
  // Catches a run in which the sink's write step was not called once, and does so before anything
  // is published.
  if (summary.frames() == 0) {
    throw CommandError(options.video_path + ": holds no frame to read");
  }

  overlay.publish(outputs);
  table.publish(outputs);
  if (!options.plot_path.empty()) {
    std::vector<std::uint8_t> png;
    // Encoded in memory, since the plot needs the poses of the whole run and can be made only now.
    if (!cv::imencode(".png",
                      photo::pose_plot(summary.plot_frames(), "head pose: " + options.video_path),
                      png)) {
      throw CommandError(options.plot_path + ": the plot could not be encoded as PNG");
    }
    outputs.add(options.plot_path, png);
  }
  // Comes last because the plan must have been given the other outputs before it commits them
  // along with the summary.
  outputs.commit_with_report(options.json_path,
                             readable_json(summary.json(options, *video, camera, threads)) + "\n");
}

}  // namespace

void add_video_command(CLI::App& app) {
  // Shared with the callback below, as parsing writes to these fields after this function has
  // returned.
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
                    "the identity over the trusted fits");
  command->add_flag("--per-frame", options->per_frame,
                    "Search every frame for faces and fit each on its own, instead of following "
                    "the landmarks and holding the identity within a track");
  command
      ->add_option("--landmark-samples", options->landmark_samples,
                   "Place each tracked frame's points in K boxes about the tracked one and "
                   "average them: steadier for K times the predictor's time")
      ->check(CLI::Range(1, 16))
      ->capture_default_str()
      ->type_name("K");
  // The check lets 0 through, which thread_count() reads as one thread per core; it also caps
  // large values.
  command
      ->add_option("--threads", options->threads,
                   "Read, search and fit on N threads at once (0: one per core); the output is "
                   "the same as with one")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str()
      ->type_name("N");
  add_camera_options(*command, options->camera);
  // predictor_path already holds its default here, which is the value the help then shows.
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
  // Negative values are refused, so the -1 that stands for the whole video can come only from the
  // default.
  command->add_option("--frames", options->frame_count, "Process at most N frames")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N");
  // A missing file is refused during parsing, before the model is read.
  command->add_option("video", options->video_path, "Video file (any format OpenCV reads)")
      ->required()
      ->check(CLI::ExistingFile)
      ->type_name("IN");
  // run_video gets a copy, so the model path it fills in does not reach the shared options.
  command->callback([options] { run_video(*options); });
}

}  // namespace facefit::cli
