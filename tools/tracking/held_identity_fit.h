#pragma once

#include <memory>
#include <optional>

#include <Eigen/Core>

#include "model/camera.h"
#include "model/expression_fitter.h"
#include "model/face_model.h"
#include "model/pose_matrix.h"

// One frame of a track fitted with the face's identity held: only the pose and the expression
// move. The library's fitter runs it, in the single-frame fit's order without its identity step:
// the frame taken as the single-frame fit takes it (the same refusals, the same missing points),
// from a start pose (the previous frame's, or EPnP on the inner landmarks), a few iterations of
// pose refinement, outline re-binding, one expression step and the fitting weights, then the
// library's end-of-fit acceptance check.
namespace facefit::tools {

struct HeldIdentitySchedule {
  // Rounds per frame. Started from the previous frame's pose and expression the fit needs few;
  // the single-frame fit runs ten from the mean face.
  int rounds = 3;
  // The expression step's regularisation weight, held fixed. The single-frame fit relaxes it
  // from 120 to 4.84 over its ten iterations, which ends on the coarse-to-fine path it took;
  // held at 4.84 from frame to frame, the expression drifts into the detector's noise (on
  // synthesised talking heads its error grows from 0.03 to 0.13 over ten rounds). At 40 it stays
  // at 0.013 to 0.014 from one round to five on the synthetic model and at 0.036 on the Surrey
  // model (the single-frame fit: 0.032 and 0.044), and the pose is as good.
  float expression_weight = 40.0f;
};

class HeldIdentityFitter {
 public:
  // The model must meet the fitter's contract. The identity starts at the mean face.
  explicit HeldIdentityFitter(std::shared_ptr<const FaceModel> model);

  // The identity the next fits hold (one coefficient per identity basis column).
  void hold_identity(const Eigen::VectorXf& identity_coeffs);

  // Whether the single-frame fit would take the frame at all (122 (x, y) points).
  bool takes_frame(const float* frame_points, const CameraIntrinsics& camera);

  // Fits the frame from `start_pose` (EPnP on the inner landmarks when there is none) and
  // `start_expression`. True when the frame is taken, the fit stays finite and it passes the
  // library's acceptance check; pose() and expression_coeffs() hold the result either way.
  bool fit(const float* frame_points, const CameraIntrinsics& camera,
           const std::optional<PoseMatrix>& start_pose, const Eigen::VectorXf& start_expression,
           const HeldIdentitySchedule& schedule = {});

  const PoseMatrix& pose() const { return fitter_.pose(); }
  const Eigen::VectorXf& identity_coeffs() const { return fitter_.identity_coeffs(); }
  const Eigen::VectorXf& expression_coeffs() const { return fitter_.expression_coeffs(); }
  const FaceModel& face_model() const { return fitter_.face_model(); }

 private:
  bool result_is_acceptable() const;

  ExpressionFitter fitter_;
  Eigen::VectorXf held_identity_;
};

}  // namespace facefit::tools
