/*
 * Compares two ways of fitting the same synthetic talking heads. Each noisy frame goes to a
 * single-frame fit and to the tracker, add_errors sums their distances from the truth, and average
 * turns the sums into means at the end. Until average has run, a SequenceErrors holds sums.
 */
#include "support/talking_head_runs.h"

#include <cstdio>

#include "model/expression_fitter.h"
#include "report/fit_report.h"
#include "synthesis/frame_synthesiser.h"

namespace facefit::testing {
namespace {

constexpr double kFramesPerSecond = 30.0;

void add_errors(const tools::FittedFace& fit, const tools::GroundTruth& truth,
                SequenceErrors& errors) {
  // A refused frame is counted but adds no error, so the means say nothing about it.
  if (!fit.accepted) {
    ++errors.refused;
    return;
  }
  const tools::TruthErrors e = tools::truth_errors(fit, truth);
  errors.rotation_degrees += e.rotation_degrees;
  errors.translation += e.translation_error;
  errors.expression_rms += e.expression_rms;
  errors.identity_rms += e.identity_rms;
}

void average(SequenceErrors& errors, int frames) {
  // Needs at least one accepted frame, as 0.0 / 0 gives NaN. With 180 counted frames and 4
  // refused, the sums are divided by 176.
  const int fitted = frames - errors.refused;
  errors.rotation_degrees /= fitted;
  errors.translation /= fitted;
  errors.expression_rms /= fitted;
  errors.identity_rms /= fitted;
}

}  // namespace

TalkingHeadRun fit_talking_heads(const std::shared_ptr<const FaceModel>& model,
                                 tools::TalkingHeadSettings head, const tools::DetectorNoise& noise,
                                 int faces, int frames, int settling_frames) {
  ExpressionFitter single_frame(model);
  tools::TrackingFitter tracker(model);
  TalkingHeadRun run;
  for (int face = 1; face <= faces; ++face) {
    head.identity_seed = static_cast<std::uint32_t>(face);
    // The next face has another identity, which must not mix with what the tracker collected from
    // the last one.
    tracker.reset();
    for (int frame = 0; frame < frames; ++frame) {
      const tools::GroundTruth truth =
          tools::talking_head_truth(*model, head, frame / kFramesPerSecond);
      FitFrame record = tools::synthesise_frame(model, truth);
      // Seeds stay distinct below 1000 frames per face: face 2, frame 15 gives 2015, but frame
      // 1000 of face 1 would share 2000 with frame 0 of face 2.
      tools::add_detector_noise(record, noise, 1000u * face + static_cast<std::uint32_t>(frame));
      const tools::TrackedFit single = tools::fit_single_frame(single_frame, model, record);
      const tools::TrackedFit tracked = tracker.fit(record);
      // The tracker has already been fed the settling frames; only their errors and refusals are
      // left out, for both fits.
      if (frame >= settling_frames) {
        add_errors(single.face, truth, run.single_frame);
        add_errors(tracked.face, truth, run.tracking);
      }
    }
  }
  average(run.single_frame, faces * (frames - settling_frames));
  average(run.tracking, faces * (frames - settling_frames));
  return run;
}

void print_errors(const TalkingHeadRun& run, const char* translation_unit) {
  const SequenceErrors& single = run.single_frame;
  const SequenceErrors& tracking = run.tracking;
  std::printf(
      "mean error single-frame / tracking: rotation %.3f / %.3f deg, translation %.3f / %.3f %s, "
      "expression rms %.4f / %.4f, identity rms %.4f / %.4f\n",
      single.rotation_degrees, tracking.rotation_degrees, single.translation, tracking.translation,
      translation_unit, single.expression_rms, tracking.expression_rms, single.identity_rms,
      tracking.identity_rms);
}

}  // namespace facefit::testing
