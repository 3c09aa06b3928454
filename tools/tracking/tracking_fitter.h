#pragma once

#include <functional>
#include <memory>
#include <optional>

#include <Eigen/Core>

#include "facefit.h"
#include "model/expression_fitter.h"
#include "model/face_model.h"
#include "report/fit_report.h"
#include "tracking/held_identity_fit.h"

// One face followed from frame to frame. A face keeps its identity within a track, so the
// tracker estimates it once and then fits each frame's pose and expression with it held, from
// the previous frame's pose: steadier and closer to the truth than fitting every frame from the
// mean face, and a fraction of the work.
//
// The rules, per frame of a track:
//  - Identity. Until `identity_frames` trusted fits have been collected, each frame is also
//    fitted by the library's own single-frame fit, and the identity is the mean of the trusted
//    ones' identities so far; then it is held, and updated only slowly: every
//    `refine_interval`-th frame of the track is fitted on its own too and, when trusted, joins the
//    mean. More views average out more of the detector's errors (on synthesised talking heads of
//    the Surrey Face Model the rotation error falls from 3.8 to 3.6 degrees, which holding the
//    first 15 leaves at the single-frame fit's 3.8), and each new sample moves the mean by only
//    1/n of its distance, so the shape settles instead of wobbling.
//  - Pose and expression. Fitted with the identity held (held_identity_fit.h), from the
//    previous frame's pose and expression when that frame's fit was trusted; otherwise from the
//    frame's own single-frame fit when it was made and trusted, else from EPnP on the inner
//    landmarks and a neutral expression (when the track starts, after a refused or untrusted
//    fit), and once more from EPnP when the fit from the previous pose is refused.
//  - Trust. A fit is trusted when the library accepts it and the caller's judge, if any, trusts
//    it. Untrusted fits feed neither the identity nor the next frame's start.
//  - Before any fit is trusted there is no identity to hold: the single-frame answer is given.
namespace facefit::tools {

struct TrackingSettings {
  // Trusted frames whose identities are averaged before the identity is held: about half a
  // second of video, enough for the detector's errors to average out.
  int identity_frames = 15;
  // Then one more sample every this many frames (0: the identity is held as it is).
  int refine_interval = 5;
  HeldIdentitySchedule schedule;
};

// Whether a fit may feed a track: the fitted frame record and its landmark reprojection.
using FitJudge =
    std::function<bool(const FitFrame& fitted, const LandmarkReprojection& reprojection)>;

struct TrackedFit {
  FitFrame fitted{};  // the frame with the outputs written as FIT_SingleRGB writes them
  FittedFace face;    // the same outputs; accepted false for a refused frame
  std::optional<LandmarkReprojection> reprojection;  // for an accepted fit
  bool trusted = false;
  bool track_started = false;       // this frame started the track
  bool pose_from_previous = false;  // started from the previous frame's pose, not EPnP
  int identity_samples = 0;         // trusted fits averaged into the identity so far
  bool identity_held = false;       // the first estimate is made: updated slowly from here on
};

// What FIT_SingleRGB writes for a frame it did not fit: the identity pose, zero coefficients.
void write_unfitted_answer(FitFrame& frame);

// One frame fitted on its own by the library's single-frame fit (what FIT_SingleRGB computes, bit
// for bit), with its reprojection and the judge's verdict.
TrackedFit fit_single_frame(ExpressionFitter& fitter, const std::shared_ptr<const FaceModel>& model,
                            const FitFrame& frame, const FitJudge& judge = {});

class TrackingFitter {
 public:
  // The model must meet the fitter's contract.
  explicit TrackingFitter(std::shared_ptr<const FaceModel> model,
                          const TrackingSettings& settings = {});

  // One frame of the track: the intrinsics and 122 points of `frame` (its outputs are not read).
  TrackedFit fit(const FitFrame& frame, const FitJudge& judge = {});

  // Ends the track: the next frame starts a new one, with its identity estimated anew.
  void reset();

  const std::shared_ptr<const FaceModel>& model() const { return model_; }

 private:
  struct Start {
    std::optional<PoseMatrix> pose;
    Eigen::VectorXf expression;
  };
  TrackedFit fit_single_frame(const FitFrame& frame, const FitJudge& judge);
  void add_identity_sample(const Eigen::VectorXf& identity_coeffs);
  Eigen::VectorXf mean_identity() const;
  TrackedFit answer(const FitFrame& frame, bool accepted, const FitJudge& judge,
                    TrackedFit tracked);

  std::shared_ptr<const FaceModel> model_;
  TrackingSettings settings_;
  ExpressionFitter single_frame_;  // the library's fit, for the identity samples
  HeldIdentityFitter held_;
  bool track_started_ = false;
  int frames_in_track_ = 0;
  Eigen::VectorXd identity_sum_;
  int identity_samples_ = 0;
  std::optional<Start> previous_;  // the last trusted fit's pose and expression
};

}  // namespace facefit::tools
