#pragma once

#include <array>
#include <memory>

#include <Eigen/Core>

#include "facefit.h"
#include "model/camera.h"
#include "model/face_model.h"
#include "model/landmark_layout.h"
#include "model/pose_matrix.h"
#include "synthesis/ground_truth.h"

// What a person asks of a finished fit: which face the coefficients describe, how well its
// landmarks land on the observed points, and how far the answer is from a known truth. The facefit
// command, the demo and the benchmarks share these so their numbers agree.
namespace facefit::tools {

// The outputs of FIT_SingleRGB, read back from the frame record.
struct FittedFace {
  PoseMatrix pose = PoseMatrix::Identity();
  Eigen::VectorXf identity_coeffs;    // 100
  Eigen::VectorXf expression_coeffs;  // 48
  // False when the record holds the library's answer to a frame it did not fit: the identity pose
  // and all-zero coefficients.
  bool accepted = false;
};

FittedFace fitted_face(const FitFrame& fitted_frame);

// The camera intrinsics of a frame record.
CameraIntrinsics frame_camera(const FitFrame& frame);

// mean_shape + identity_basis · identity_coeffs + expression_basis · expression_coeffs, in float:
// the mesh the coefficients describe, in model space. The coefficient counts must match the
// model's bases.
Eigen::VectorXf face_mesh(const FaceModel& model, const Eigen::VectorXf& identity_coeffs,
                          const Eigen::VectorXf& expression_coeffs);

// The model's 117 landmarks on a fitted mesh, projected with the fitted pose and the frame's
// camera, next to the frame's 117 used points. The outline landmarks are re-chosen on that mesh
// by the library's own contour rule, as the fit's end-of-fit check does.
struct LandmarkReprojection {
  std::array<Eigen::Vector2f, kLandmarkCount> observed_px;
  std::array<Eigen::Vector2f, kLandmarkCount> projected_px;
  // False for a point the library takes as missing (at exactly (0, 0), or far outside the
  // others): the fit left it out.
  std::array<bool, kLandmarkCount> used{};
  // sqrt(mean over the used landmarks of |projected - observed|²), pixels: the library's own
  // measure (interface/fit_acceptance.h).
  double rms_px = 0.0;
};

// The model must meet the fitter's contract; `mesh` is a 3V vector such as face_mesh's.
LandmarkReprojection reproject_landmarks(const std::shared_ptr<const FaceModel>& model,
                                         const FitFrame& frame, const PoseMatrix& pose,
                                         const Eigen::VectorXf& mesh);

// Errors of a fit against the truth behind a synthetic frame. A scaled-orthographic image says
// nothing about depth, so for such a camera the translation error covers x and y only.
struct TruthErrors {
  double rotation_degrees = 0.0;  // angle of R_fit · R_trueᵀ
  bool depth_compared = true;     // false for a scaled-orthographic camera
  Eigen::Vector3d translation_difference = Eigen::Vector3d::Zero();  // fit - truth; z 0 if unused
  double translation_error = 0.0;                                    // its length, model units
  double identity_rms = 0.0;
  double identity_max_abs = 0.0;
  double expression_rms = 0.0;
  double expression_max_abs = 0.0;
};

// Angle of the rotation that takes one pose's rotation to the other's, degrees. A fitted rotation
// that is not exactly orthonormal is read as it is (the cosine is clamped to [-1, 1]).
double rotation_difference_degrees(const PoseMatrix& a, const PoseMatrix& b);

// The coefficient counts of fit and truth must match.
TruthErrors truth_errors(const FittedFace& fit, const GroundTruth& truth);

}  // namespace facefit::tools
