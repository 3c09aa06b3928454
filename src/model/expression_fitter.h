#pragma once

#include <cstdint>
#include <memory>

#include <Eigen/Core>

#include "model/camera.h"
#include "model/coefficient_counts.h"
#include "model/covered_mesh.h"
#include "model/face_model.h"
#include "model/landmark_arrays.h"
#include "model/landmark_layout.h"
#include "model/pose_matrix.h"
#include "model/regularization_weights.h"
#include "model/surface_point.h"

namespace facefit {

class ExpressionFitterTestAccess;

enum class FitOutcome { accepted, rejected };

// Which coefficient fits an iteration takes a step on. The single-frame fit takes both; a caller
// that holds a face's identity (a tracker over a shot) fits the expression alone.
struct IterationSteps {
  bool identity = true;
  bool expression = true;
};

// The state behind one handle: the shared model, the current frame's inputs, the fitting weights,
// the current mesh and the three results of a fit (pose, identity and expression coefficients).
//
// The mesh is kept at the covered vertices only (covered_mesh.h): `vertices` holds their
// positions, and the mean shape and both bases are kept restricted to the same rows. Invariant
// after every reset and coefficient step, row for row of the covered vertices:
//   vertices == mean_shape + identity_basis · identity_coeffs + expression_basis ·
//   expression_coeffs
// `camera_matrix` is always make_camera_matrix(camera): set_camera sets both.
//
// Each stage of the fit is one method named after it; the methods are thin adapters over the
// stage functions of geometry/, pose/ and fitting/, whose signatures say what each stage reads
// and writes, and they are all defined in interface/fitter_stages.cpp.
class ExpressionFitter {
 public:
  // Sizes every member from the model and ends with reset(). The model must meet the fitter's
  // contract (see model_contract.h).
  explicit ExpressionFitter(std::shared_ptr<const FaceModel> face_model,
                            MeshCoverage coverage = MeshCoverage::fitted_vertices);

  // Identity pose, zero coefficients, mesh equal to the mean shape, landmark bindings at their
  // start values (first contour candidate of each list, fixed inner bindings).
  void reset();

  // One complete fit of one frame: 122 (x, y) points, the frame's intrinsics and, when the
  // detector gives one, a confidence in [0, 1] per point (null: every point is taken as it is;
  // see take_landmarks). A frame is rejected when it cannot be fitted (see run_fit_schedule) or
  // when the finished fit fails the acceptance check of interface/fit_acceptance.h; the fitter is
  // then left reset.
  FitOutcome fit_frame(const float* frame_points, const CameraIntrinsics& intrinsics,
                       const float* point_confidence = nullptr);

  // The frame's camera and its camera matrix, together.
  void set_camera(const CameraIntrinsics& intrinsics);

  // fit_frame without the final acceptance check: rejects only frames it cannot fit at all (see
  // take_frame; then results that are not finite) and otherwise leaves the fit's final state, good
  // or bad. For tools that study the check.
  FitOutcome run_fit_schedule(const float* frame_points, const CameraIntrinsics& intrinsics,
                              const float* point_confidence = nullptr);

  // The start of every fit: reset, the frame's camera and its landmarks. Rejected, before
  // anything is fitted, when the frame cannot give a pose anyone should use: a face size outside
  // 10..1000000 pixels, a non-finite intrinsic or landmark, a focal length that is not positive,
  // a confidence outside [0, 1], or more missing landmarks than the fit can do without
  // (interface/missing_landmarks.h).
  FitOutcome take_frame(const float* frame_points, const CameraIntrinsics& intrinsics,
                        const float* point_confidence = nullptr);

  // One iteration of the fit, in this order: refine_pose, update_contour_bindings, the identity
  // and the expression step with `weights` (each as `steps` asks), both weights relaxed once
  // (next_regularization_weight), update_fitting_weights. The single-frame fit runs ten from
  // initial_regularization(); `weights` leaves holding the next iteration's.
  void run_iteration(RegularizationWeights& weights, IterationSteps steps = {});

  // Where a caller that follows a face from frame to frame starts a fit instead of EPnP, the
  // zero identity and the neutral expression: the previous frame's pose and expression, and the
  // identity it holds (the mesh follows, so it stays mean + bases × coefficients).
  void set_pose(const PoseMatrix& pose);
  void set_identity_coeffs(const Eigen::VectorXf& identity_coeffs);
  void set_expression_coeffs(const Eigen::VectorXf& expression_coeffs);

  // Frame intake: the 117 used points into observed_landmarks, their confidence (the given one,
  // 0 for a point taken as missing: at exactly (0, 0), or far outside the others) and the face
  // size of the points used.
  void take_landmarks(const float* frame_points, const float* point_confidence = nullptr);

  // Position of a binding (model vertex indices) on the current mesh, in model space.
  Eigen::Vector3f evaluate_surface_point(const SurfacePoint& point) const;

  // Re-binds the 37 outline landmarks to the candidate farthest out on its side under `pose`.
  void update_contour_bindings();

  // Landmark weights of the pose refinement, from how far the expression moves the mesh.
  void update_fitting_weights();

  // (255 / face_size)², the scale of the landmark terms.
  float squared_face_scale() const;

  // EPnP on the 80 inner landmarks of the current mesh. False when EPnP finds no pose (degenerate
  // or non-finite points); the pose is then left as it was.
  bool estimate_initial_pose();

  // Up to five Gauss-Newton steps on the rigid pose.
  void refine_pose();

  // One regularised Gauss-Newton step on the identity coefficients.
  void update_identity_coeffs(const float* weight);

  // One regularised Gauss-Newton step on the expression coefficients.
  void update_expression_coeffs(const RegularizationWeights* weights);

  const FaceModel& face_model() const { return *model_; }
  const CoveredMesh& covered_mesh() const { return covered_; }
  // The current mesh where the stages read it.
  CurrentMesh current_mesh() const { return {covered_.covered, vertices_}; }
  const CameraIntrinsics& camera() const { return camera_; }
  const CameraMatrix& camera_matrix() const { return camera_matrix_; }
  const ObservedLandmarks& observed_landmarks() const { return observed_landmarks_; }
  std::int32_t face_size() const { return face_size_; }
  const LandmarkBindings& landmark_bindings() const { return landmark_bindings_; }
  const LandmarkVector& landmark_weights() const { return landmark_weights_; }
  const Eigen::VectorXf& vertex_weights() const { return vertex_weights_; }
  const LandmarkVector& landmark_confidence() const { return landmark_confidence_; }
  const Eigen::VectorXf& vertices() const { return vertices_; }
  const PoseMatrix& pose() const { return pose_; }
  const Eigen::VectorXf& identity_coeffs() const { return identity_coeffs_; }
  const Eigen::VectorXf& expression_coeffs() const { return expression_coeffs_; }

 private:
  friend class ExpressionFitterTestAccess;

  // vertices = mean shape + identity basis · identity + expression basis · expression.
  void rebuild_mesh();

  std::shared_ptr<const FaceModel> model_;
  CoveredMesh covered_;
  CameraIntrinsics camera_;
  CameraMatrix camera_matrix_;
  ObservedLandmarks observed_landmarks_;
  std::int32_t face_size_;
  LandmarkBindings landmark_bindings_;
  // How far each observed landmark is trusted, 0..1, set with the landmarks: the pose refinement
  // and both coefficient fits multiply its residual by it, so 1 is a point taken as it is and 0 a
  // point the fit ignores (EPnP and the acceptance check leave such points out too).
  LandmarkVector landmark_confidence_;
  LandmarkVector landmark_weights_;
  Eigen::VectorXf vertex_weights_;  // per weighted vertex
  Eigen::VectorXf vertices_;        // the current mesh at the covered vertices
  PoseMatrix pose_;
  Eigen::VectorXf identity_coeffs_;
  Eigen::VectorXf expression_coeffs_;
};

}  // namespace facefit
