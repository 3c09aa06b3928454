#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include <Eigen/Core>

#include "model/camera.h"
#include "model/covered_mesh.h"
#include "model/face_model.h"
#include "model/landmark_arrays.h"
#include "model/pose_matrix.h"

// One frame of a track fitted with the face's identity held: only the pose and the expression
// move. Built from the library's stage functions, in the single-frame fit's order without its
// identity step: from a start pose (the previous frame's, or EPnP on the 80 inner landmarks), a
// few rounds of pose refinement, outline re-binding, one expression step and the fitting
// weights, then the library's end-of-fit acceptance check.
namespace facefit::tools {

// What one frame gives a fit: the camera, the 117 observed landmarks (pixels) and the face box
// height the landmark terms are scaled by.
struct FrameObservation {
  CameraIntrinsics camera;
  ObservedLandmarks observed;
  std::int32_t face_size;
};

// The frame's observation as the library's intake takes it from 122 (x, y) points.
FrameObservation observe_frame(const float* frame_points, const CameraIntrinsics& camera);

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

  // Fits the frame from `start_pose` (EPnP on the inner landmarks when there is none) and
  // `start_expression`. True when the fit passes the library's acceptance check and stays finite;
  // pose() and expression_coeffs() hold the result either way.
  bool fit(const FrameObservation& frame, const std::optional<PoseMatrix>& start_pose,
           const Eigen::VectorXf& start_expression, const HeldIdentitySchedule& schedule = {});

  const PoseMatrix& pose() const { return pose_; }
  const Eigen::VectorXf& identity_coeffs() const { return identity_coeffs_; }
  const Eigen::VectorXf& expression_coeffs() const { return expression_coeffs_; }
  const FaceModel& face_model() const { return *model_; }

 private:
  CurrentMesh current_mesh() const { return {covered_.covered, vertices_}; }
  void start_frame(const FrameObservation& frame, const Eigen::VectorXf& start_expression);
  void update_contour_bindings();
  void update_fitting_weights();
  void refine_pose();
  void update_expression_coeffs(float weight);
  bool result_is_acceptable() const;

  std::shared_ptr<const FaceModel> model_;
  CoveredMesh covered_;
  FrameObservation frame_;
  CameraMatrix camera_matrix_;
  Eigen::VectorXf identity_coeffs_;
  Eigen::VectorXf identity_shape_;  // mean + identity basis · identity, at the covered vertices
  Eigen::VectorXf vertices_;        // identity_shape_ + expression basis · expression
  Eigen::VectorXf expression_coeffs_;
  PoseMatrix pose_;
  LandmarkBindings landmark_bindings_;
  // As in the library's fitter, the base and coefficient landmark weights stay 1.
  LandmarkVector unit_weights_;
  LandmarkVector landmark_weights_;
  Eigen::VectorXf vertex_weights_;
};

}  // namespace facefit::tools
