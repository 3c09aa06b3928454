/*
 * Fits a face track frame by frame, using a single-frame fitter to gather identity samples and a
 * held-identity fitter to produce the usual answer. Trusted single-frame fits add to a running
 * sum, whose mean is handed to the held fitter before it runs. The answer step then writes the
 * record, judges it and decides whether it becomes the next frame's start. That start, the sum and
 * the counters carry over between calls, so frames must arrive in order, with a reset between
 * tracks.
 */
#include "tracking/tracking_fitter.h"

#include <algorithm>
#include <utility>

#include "model/coefficient_counts.h"

namespace facefit::tools {
namespace {

// The outputs as FIT_SingleRGB writes them: the first 100 identity and 48 expression
// coefficients and the 16 pose floats.
void write_results(const PoseMatrix& pose, const Eigen::VectorXf& identity,
                   const Eigen::VectorXf& expression, FitFrame& frame) {
  std::copy_n(expression.data(), kExpressionCount, frame.expression_coeffs);
  std::copy_n(identity.data(), kIdentityCount, frame.identity_coeffs);
  std::copy_n(pose.data(), FIT_POSE_SIZE, frame.pose);
}

}  // namespace

void write_unfitted_answer(FitFrame& frame) {
  const PoseMatrix identity_pose = PoseMatrix::Identity();
  std::copy_n(identity_pose.data(), FIT_POSE_SIZE, frame.pose);
  std::fill_n(frame.identity_coeffs, kIdentityCount, 0.0f);
  std::fill_n(frame.expression_coeffs, kExpressionCount, 0.0f);
}

// The fitter's output is copied into the record even when the fit is refused. The fitter's own
// outcome then overrides the accepted flag that fitted_face set, and a refused fit keeps no
// reprojection and stays untrusted.
TrackedFit fit_single_frame(ExpressionFitter& fitter, const std::shared_ptr<const FaceModel>& model,
                            const FitFrame& frame, const FitJudge& judge) {
  TrackedFit single;
  single.fitted = frame;
  const bool accepted = fitter.fit_frame(frame.points, frame_camera(frame)) == FitOutcome::accepted;
  write_results(fitter.pose(), fitter.identity_coeffs(), fitter.expression_coeffs(), single.fitted);
  single.face = fitted_face(single.fitted);
  single.face.accepted = accepted;
  if (accepted) {
    single.reprojection = reproject_landmarks(
        model, single.fitted, single.face.pose,
        face_mesh(*model, single.face.identity_coeffs, single.face.expression_coeffs));
    single.trusted = !judge || judge(single.fitted, *single.reprojection);
  }
  return single;
}

// The parameter is empty after the move, so both fitters are built from model_, which is declared
// before them and therefore initialised first.
TrackingFitter::TrackingFitter(std::shared_ptr<const FaceModel> model,
                               const TrackingSettings& settings)
    : model_(std::move(model)), settings_(settings), single_frame_(model_), held_(model_) {}

void TrackingFitter::reset() {
  track_started_ = false;
  frames_in_track_ = 0;
  identity_sum_.resize(0);
  identity_samples_ = 0;
  previous_.reset();
}

// Needs at least one sample, because it divides by the count; fit() returns early while there is
// none. The sum is kept in double so that a long track loses little to rounding.
Eigen::VectorXf TrackingFitter::mean_identity() const {
  return (identity_sum_ / identity_samples_).cast<float>();
}

TrackedFit TrackingFitter::fit(const FitFrame& frame, const FitJudge& judge) {
  TrackedFit tracked;
  tracked.track_started = !track_started_;
  track_started_ = true;
  const CameraIntrinsics camera = frame_camera(frame);
  if (!held_.takes_frame(frame.points, camera)) {
    return answer(frame, false, judge, std::move(tracked));
  }

  // A copy, because a trusted single-frame fit may fill it below. The flag on the next line is
  // read before that, so it reports only a start from the previous frame.
  std::optional<Start> start = previous_;
  tracked.pose_from_previous = start.has_value();
  ++frames_in_track_;
  // Frames refused above are not counted. With the defaults and every frame trusted, frames 1 to
  // 15 give the samples, then frames 20, 25 and so on add one each.
  const bool refine = settings_.refine_interval > 0 &&
                      identity_samples_ >= settings_.identity_frames &&
                      frames_in_track_ % settings_.refine_interval == 0;
  if (identity_samples_ < settings_.identity_frames || refine) {
    TrackedFit single = fit_single_frame(frame, judge);
    if (single.trusted) {
      add_identity_sample(single.face.identity_coeffs);
      if (!start) {
        // No previous frame to start from: this frame's own fit is the best start there is.
        start = Start{single.face.pose, single.face.expression_coeffs};
      }
    }
    if (identity_samples_ == 0) {
      // Nothing to hold yet: the single-frame answer stands.
      previous_ = start;
      single.track_started = tracked.track_started;
      return single;
    }
    held_.hold_identity(mean_identity());
  }

  const Eigen::VectorXf neutral = Eigen::VectorXf::Zero(model_->expression_basis.cols());
  bool accepted = held_.fit(frame.points, camera, start ? start->pose : std::nullopt,
                            start ? start->expression : neutral, settings_.schedule);
  // This also covers a start from the frame's own single-frame fit. The retry drops the start
  // expression too, so nothing of the failed start remains.
  if (!accepted && start) {
    // The previous pose may have led into a wrong minimum: one more try from EPnP.
    accepted = held_.fit(frame.points, camera, std::nullopt, neutral, settings_.schedule);
    tracked.pose_from_previous = false;
  }
  return answer(frame, accepted, judge, std::move(tracked));
}

TrackedFit TrackingFitter::fit_single_frame(const FitFrame& frame, const FitJudge& judge) {
  // The qualifier is needed: an unqualified name would find this member, which hides the free
  // function.
  return tools::fit_single_frame(single_frame_, model_, frame, judge);
}

void TrackingFitter::add_identity_sample(const Eigen::VectorXf& identity_coeffs) {
  if (identity_samples_ == 0) {
    identity_sum_ = Eigen::VectorXd::Zero(identity_coeffs.size());
  }
  identity_sum_ += identity_coeffs.cast<double>();
  ++identity_samples_;
}

TrackedFit TrackingFitter::answer(const FitFrame& frame, bool accepted, const FitJudge& judge,
                                  TrackedFit tracked) {
  tracked.fitted = frame;
  if (!accepted) {
    write_unfitted_answer(tracked.fitted);
    tracked.face = fitted_face(tracked.fitted);
    // Without a previous fit the next frame cannot inherit a refused pose.
    previous_.reset();
    return tracked;
  }
  write_results(held_.pose(), held_.identity_coeffs(), held_.expression_coeffs(), tracked.fitted);
  tracked.face = fitted_face(tracked.fitted);
  tracked.face.accepted = true;
  tracked.reprojection = reproject_landmarks(
      model_, tracked.fitted, tracked.face.pose,
      face_mesh(*model_, tracked.face.identity_coeffs, tracked.face.expression_coeffs));
  // The judge sees the reprojection of the record as written, so its verdict concerns exactly what
  // the caller receives.
  tracked.trusted = !judge || judge(tracked.fitted, *tracked.reprojection);
  tracked.identity_samples = identity_samples_;
  tracked.identity_held = identity_samples_ >= settings_.identity_frames;
  if (tracked.trusted) {
    previous_ = Start{held_.pose(), held_.expression_coeffs()};
  } else {
    previous_.reset();
  }
  return tracked;
}

}  // namespace facefit::tools
