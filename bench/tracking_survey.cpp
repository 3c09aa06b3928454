// tracking_survey: the tracking fitter against the single-frame fit on synthesised talking heads
// with a known smooth trajectory and detector-like noise (synthesis/talking_head.h).
//
//   facefit make-model --vertices 2000 --seed 7 m.bin
//   facefit_tracking_survey --model m.bin [--units-per-cm 1] [--expression 0] [--faces 6]
//                           [--seconds 10] [--feature-shift 3] [--point-noise 1]
//                           [--rounds 3] [--weight W] [--identity-frames 15]
//                           [--refine-interval 5]
//
// Every face (identity seeds 1..faces) follows the same trajectory at 30 frames per second; each
// frame is fitted four ways: FIT_SingleRGB on its own, the same filtered by the video command's
// smoother, the tracking fitter, and the tracking fitter filtered. For each, against the truth:
// the rotation error (mean, median, 95th percentile), the translation error, the RMS of the
// expression and identity coefficient errors, the frame-to-frame rotation step (median, 95th
// percentile; the truth's own is printed first) and the delay behind the truth in frames. The
// first second of every face is left out of the errors, while the smoother settles and the
// tracker collects the identity.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "companion/fittable_model_file.h"
#include "facefit.h"
#include "photo/face_smoother.h"
#include "photo/motion_figures.h"
#include "report/fit_report.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/talking_head.h"
#include "tracking/tracking_fitter.h"

namespace {

using facefit::FaceModel;
using facefit::tools::FittedFace;
using facefit::tools::GroundTruth;

constexpr double kFramesPerSecond = 30.0;

// add_options binds the command line to these members by reference, so an Options has to outlive
// the parse. The noise and tracking defaults come from their own types.
struct Options {
  std::string model_path;
  double units_per_cm = 1.0;
  int expression = 0;
  int faces = 6;
  double seconds = 10.0;
  facefit::tools::DetectorNoise noise;
  facefit::tools::TrackingSettings tracking;
};

// The values index both Track::fits and kMethodNames, so the names must stay in this order and
// kMethodCount must stay last. The truth has no entry here; rotations takes -1 for it.
enum Method { kSingle, kSingleSmoothed, kTracking, kTrackingSmoothed, kMethodCount };
constexpr const char* kMethodNames[] = {"single-frame", "single-frame + smoothing", "tracking",
                                        "tracking + smoothing"};

// One face's whole clip. Entry i of truths and of each fits list belongs to frame i; a refused fit
// is stored as well, because leaving it out would shift later fits against their truths.
struct Track {
  std::vector<GroundTruth> truths;
  std::vector<FittedFace> fits[kMethodCount];
};

void add_options(CLI::App& app, Options& options) {
  app.add_option("--model", options.model_path, "Model file")->required()->type_name("M.bin");
  app.add_option("--units-per-cm", options.units_per_cm, "Model units per centimetre")
      ->capture_default_str();
  app.add_option("--expression", options.expression, "The expression column that moves")
      ->capture_default_str();
  app.add_option("--faces", options.faces, "Faces (identity seeds 1, 2, ...)")
      ->capture_default_str();
  app.add_option("--seconds", options.seconds, "Seconds of each face")->capture_default_str();
  app.add_option("--feature-shift", options.noise.feature_shift_px,
                 "Detector noise: each feature's shift, px")
      ->capture_default_str();
  app.add_option("--point-noise", options.noise.point_noise_px, "Detector noise: each point's, px")
      ->capture_default_str();
  app.add_option("--rounds", options.tracking.schedule.rounds, "Tracking: rounds per frame")
      ->capture_default_str();
  app.add_option("--weight", options.tracking.schedule.expression_weight,
                 "Tracking: the expression's regularisation weight")
      ->capture_default_str();
  app.add_option("--refine-interval", options.tracking.refine_interval,
                 "Tracking: a sample joins the identity every N frames after (0: never)")
      ->capture_default_str();
  app.add_option("--identity-frames", options.tracking.identity_frames,
                 "Tracking: fits averaged into the identity")
      ->capture_default_str();
}

std::shared_ptr<const FaceModel> read_model(const std::string& path) {
  std::shared_ptr<const FaceModel> model;
  if (facefit::tools::read_fittable_model_file(path.c_str(), model) != FIT_OK) {
    throw std::runtime_error(path + ": not a model file a fitter can use");
  }
  return model;
}

// The smoother's translation speed term is per millimetre; other units rescale it so it reacts to
// the same physical speed.
facefit::photo::SmoothingSettings smoothing_settings(double units_per_cm) {
  facefit::photo::SmoothingSettings settings;
  // One unit is 10 / units_per_cm millimetres: with 1 unit per centimetre beta grows tenfold, with
  // 10 units (a model in millimetres) it stays as it is. units_per_cm must not be 0.
  settings.translation.beta *= 10.0 / units_per_cm;
  return settings;
}

// Runs one face through all four methods, frame by frame in time order. The tracker and the two
// smoothers, one for each series of poses, are made anew for each face, so nothing learnt from one
// identity reaches the next; the handle and the read-only model are shared between faces. Throws
// when the single-frame call fails.
Track follow_face(const Options& options, const std::shared_ptr<const FaceModel>& model,
                  FitHandle handle, std::uint32_t identity_seed) {
  facefit::tools::TalkingHeadSettings head;
  head.units_per_cm = options.units_per_cm;
  head.moving_expression = options.expression;
  head.identity_seed = identity_seed;
  facefit::tools::TrackingFitter tracker(model, options.tracking);
  facefit::photo::FaceSmoother single_smoother(smoothing_settings(options.units_per_cm));
  facefit::photo::FaceSmoother tracking_smoother(smoothing_settings(options.units_per_cm));
  Track track;
  // The product is cut to a whole number: 10 s gives 300 frames, 0.05 s gives 1. Zero or negative
  // seconds give an empty track.
  const int frames = static_cast<int>(options.seconds * kFramesPerSecond);
  for (int frame = 0; frame < frames; ++frame) {
    const double seconds = frame / kFramesPerSecond;
    const GroundTruth truth = facefit::tools::talking_head_truth(*model, head, seconds);
    FitFrame record = facefit::tools::synthesise_frame(model, truth);
    // Each frame of each face gets its own noise seed, the same in every run: face 2, frame 17
    // uses 200017. The seeds of neighbouring faces stay apart while a clip has at most 100000
    // frames, about 55 minutes.
    facefit::tools::add_detector_noise(record, options.noise, identity_seed * 100000u + frame);
    // The tracker takes the record before FIT_SingleRGB writes its own result into it, which
    // fitted_face then reads back.
    const facefit::tools::TrackedFit tracked = tracker.fit(record);
    if (FIT_SingleRGB(handle, &record) != FIT_OK) {
      throw std::runtime_error("FIT_SingleRGB failed");
    }
    const FittedFace single = facefit::tools::fitted_face(record);
    track.truths.push_back(truth);
    track.fits[kSingle].push_back(single);
    track.fits[kTracking].push_back(tracked.face);
    // A refused fit goes into the list as it is and does not reach the smoother, so its pose
    // cannot disturb the smoothing of later frames.
    track.fits[kSingleSmoothed].push_back(single.accepted ? single_smoother.smooth(single, seconds)
                                                          : single);
    track.fits[kTrackingSmoothed].push_back(
        tracked.face.accepted ? tracking_smoother.smooth(tracked.face, seconds) : tracked.face);
  }
  return track;
}

// Gives 0 for an empty list, which report passes when no clip has an accepted fit after its first
// second; a zero in the table can therefore mean no data.
double mean(const std::vector<double>& values) {
  double sum = 0.0;
  for (const double value : values) {
    sum += value;
  }
  return values.empty() ? 0.0 : sum / static_cast<double>(values.size());
}

// Takes the nearest rank without interpolating, for a share from 0 to 1. With 5 values, 0.95 gives
// index 4 (0.95 * 4 + 0.5 = 4.3), the largest; with 4 values, 0.5 gives index 2, the upper of the
// middle pair. The list is passed by value because it is sorted here.
double quantile(std::vector<double> values, double share) {
  if (values.empty()) {
    return 0.0;
  }
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1) + 0.5)];
}

// Collects the rotations of all tracks for one method, or the truth's when method is negative.
// Refused fits are left out, but each sample carries its frame and track number, so the gap can
// still be seen in the numbering.
std::vector<facefit::photo::RotationSample> rotations(const std::vector<Track>& tracks,
                                                      int method) {
  std::vector<facefit::photo::RotationSample> samples;
  for (std::size_t t = 0; t < tracks.size(); ++t) {
    for (std::size_t frame = 0; frame < tracks[t].truths.size(); ++frame) {
      const facefit::PoseMatrix& pose =
          method < 0 ? tracks[t].truths[frame].pose : tracks[t].fits[method][frame].pose;
      if (method >= 0 && !tracks[t].fits[method][frame].accepted) {
        continue;
      }
      samples.push_back(
          {static_cast<int>(frame), static_cast<int>(t),
           facefit::photo::nearest_rotation(pose.topLeftCorner<3, 3>().cast<double>())});
    }
  }
  return samples;
}

// Pools the frames of all faces for each method and prints one table row. The error columns use
// accepted fits after the first second, whereas the step and lag columns come from rotations and
// so include the accepted fits of that first second too.
void report(const Options& options, const std::vector<Track>& tracks) {
  const auto truth_rotations = rotations(tracks, -1);
  const facefit::photo::JitterFigures truth_jitter =
      facefit::photo::rotation_jitter(truth_rotations);
  std::printf(
      "%d faces x %.0f s at 30 fps; detector noise: features %.1f px, points %.1f px; "
      "tracking: %d rounds, identity from %d frames\n",
      options.faces, options.seconds, options.noise.feature_shift_px, options.noise.point_noise_px,
      options.tracking.schedule.rounds, options.tracking.identity_frames);
  std::printf("truth's own step: median %.3f, p95 %.3f deg\n", truth_jitter.median_step_degrees,
              truth_jitter.p95_step_degrees);
  std::printf("%-26s %7s %7s %7s %9s %8s %8s %7s %7s %6s %7s\n", "method", "rot", "rot_med",
              "rot_p95", "transl_cm", "expr_rms", "id_rms", "step_md", "step95", "lag", "refused");
  // 30 frames: numbers 0 to 29 are skipped and frame 30, at exactly 1 s, is the first to count.
  // Clips of one second or less leave the error columns at 0.
  const int skipped = static_cast<int>(kFramesPerSecond);
  for (int method = 0; method < kMethodCount; ++method) {
    std::vector<double> rotation, translation, expression, identity;
    int refused = 0;
    for (const Track& track : tracks) {
      for (std::size_t frame = 0; frame < track.truths.size(); ++frame) {
        const FittedFace& fit = track.fits[method][frame];
        // Refusals are tested before the skipped second, so the refused column counts them over
        // the whole clip.
        if (!fit.accepted) {
          ++refused;
          continue;
        }
        if (static_cast<int>(frame) < skipped) {
          continue;
        }
        const facefit::tools::TruthErrors errors =
            facefit::tools::truth_errors(fit, track.truths[frame]);
        rotation.push_back(errors.rotation_degrees);
        // From model units to centimetres: an error of 5 units at 10 units per centimetre is
        // recorded as 0.5.
        translation.push_back(errors.translation_error / options.units_per_cm);
        expression.push_back(errors.expression_rms);
        identity.push_back(errors.identity_rms);
      }
    }
    const auto samples = rotations(tracks, method);
    const facefit::photo::JitterFigures jitter = facefit::photo::rotation_jitter(samples);
    const double lag = facefit::photo::rotation_lag_frames(truth_rotations, samples);
    std::printf("%-26s %7.3f %7.3f %7.3f %9.3f %8.4f %8.4f %7.3f %7.3f %6.2f %7d\n",
                kMethodNames[method], mean(rotation), quantile(rotation, 0.5),
                quantile(rotation, 0.95), mean(translation), mean(expression), mean(identity),
                jitter.median_step_degrees, jitter.p95_step_degrees, lag, refused);
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("The tracking fitter against the single-frame fit on synthesised talking heads.",
               "facefit_tracking_survey");
  Options options;
  add_options(app, options);
  // On --help or a bad argument the macro returns from main itself, with CLI11's exit code, before
  // the model file is read.
  CLI11_PARSE(app, argc, argv);
  try {
    const std::shared_ptr<const FaceModel> model = read_model(options.model_path);
    FitHandle handle = nullptr;
    if (FIT_EXP_Create(&handle, options.model_path.c_str()) != FIT_OK) {
      throw std::runtime_error(options.model_path + ": FIT_EXP_Create failed");
    }
    std::vector<Track> tracks;
    for (int face = 1; face <= options.faces; ++face) {
      tracks.push_back(follow_face(options, model, handle, static_cast<std::uint32_t>(face)));
    }
    FIT_EXP_Destroy(&handle);
    report(options, tracks);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_tracking_survey: %s\n", error.what());
    return 1;
  }
  return 0;
}
