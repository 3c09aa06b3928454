/*
 * Turns a frame record into a fit that can be measured, and computes the measures. A record is
 * read into a FittedFace, its coefficients are composed into a mesh, and that mesh is projected
 * with the fitted pose to compare its landmarks with the observed ones. Separately, a fit can be
 * compared with a known truth in rotation, translation and coefficients. The functions keep no
 * state between calls; mismatched coefficient counts are refused with an exception.
 */
#include "report/fit_report.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "geometry/contour_selection.h"
#include "geometry/landmark_evaluation.h"
#include "geometry/projection.h"
#include "geometry/shape_composition.h"
#include "interface/fit_acceptance.h"
#include "interface/landmark_intake.h"
#include "interface/missing_landmarks.h"
#include "model/camera.h"
#include "model/covered_mesh.h"

namespace facefit::tools {
namespace {

constexpr double kDegreesPerRadian = 57.295779513082320876798;

// Takes the length from the array's type, so it follows the record's declaration. The values are
// copied out of the map, and the vector does not depend on the frame's lifetime.
template <std::size_t N>
Eigen::VectorXf to_vector(const float (&values)[N]) {
  return Eigen::Map<const Eigen::VectorXf>(values, static_cast<Eigen::Index>(N));
}

// Sums the squares in double to limit rounding; (3, 4) gives sqrt(25 / 2), about 3.54. An empty
// vector gives 0 instead of dividing by zero.
double rms(const Eigen::VectorXf& values) {
  return values.size() == 0 ? 0.0 : std::sqrt(values.cast<double>().squaredNorm() / values.size());
}

// The empty case is handled apart because Eigen's maxCoeff() needs at least one element.
double max_abs(const Eigen::VectorXf& values) {
  return values.size() == 0 ? 0.0 : static_cast<double>(values.cwiseAbs().maxCoeff());
}

}  // namespace

// Copies pose and coefficients whether or not the frame was fitted, so callers must look at
// `accepted` before reading them as a fit.
FittedFace fitted_face(const FitFrame& fitted_frame) {
  FittedFace face;
  face.pose = Eigen::Map<const PoseMatrix>(fitted_frame.pose);
  face.identity_coeffs = to_vector(fitted_frame.identity_coeffs);
  face.expression_coeffs = to_vector(fitted_frame.expression_coeffs);
  face.accepted = FIT_FrameWasFitted(&fitted_frame) != 0;
  return face;
}

CameraIntrinsics frame_camera(const FitFrame& frame) {
  return {frame.fx, frame.fy, frame.cx, frame.cy};
}

Eigen::VectorXf face_mesh(const FaceModel& model, const Eigen::VectorXf& identity_coeffs,
                          const Eigen::VectorXf& expression_coeffs) {
  if (identity_coeffs.size() != model.identity_basis.cols() ||
      expression_coeffs.size() != model.expression_basis.cols()) {
    throw std::invalid_argument("the coefficient counts do not match the model's bases");
  }
  // The identity shape is composed first and then serves as the base to which the expression
  // offsets are added.
  return compose_shape(compose_shape(model.mean_shape, model.identity_basis, identity_coeffs),
                       model.expression_basis, expression_coeffs);
}

LandmarkReprojection reproject_landmarks(const std::shared_ptr<const FaceModel>& model,
                                         const FitFrame& frame, const PoseMatrix& pose,
                                         const Eigen::VectorXf& mesh) {
  // The library's own landmark intake, contour rule, surface points and acceptance measure place
  // and judge the landmarks exactly as the fit's end-of-fit check does.
  const CoveredVertices whole = cover_vertices(*model, MeshCoverage::whole_mesh);
  const CurrentMesh current{whole, mesh};
  const CameraIntrinsics camera = frame_camera(frame);
  const CameraMatrix camera_matrix = make_camera_matrix(camera);
  // The landmarks are bound to the mesh once, under the fitted pose, and the same bindings are
  // used again below on the mean shape, so both sets of positions refer to the same places on the
  // surface.
  const LandmarkBindings bindings = bindings_under_pose(*model, current, pose, camera_matrix);
  const LandmarkPositions positions = landmark_positions(current, bindings);
  const ObservedLandmarks observed = frame_landmarks(frame.points);
  const LandmarkVector confidence = landmark_confidence(observed, nullptr);
  const ProjectionMatrix projection = make_projection_matrix(camera_matrix, pose);
  LandmarkReprojection reprojection;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    reprojection.projected_px[landmark] = project_point(projection, positions[landmark]);
    reprojection.observed_px[landmark] = observed.col(landmark);
    // A landmark counts as used when its confidence is above zero; its projection is filled in
    // either way.
    reprojection.used[landmark] = confidence[landmark] > 0.0f;
  }
  reprojection.rms_px =
      assess_fit(positions, pose, camera, observed, confidence,
                 landmark_positions(CurrentMesh{whole, model->mean_shape}, bindings))
          .reprojection_rms_px;
  return reprojection;
}

double rotation_difference_degrees(const PoseMatrix& a, const PoseMatrix& b) {
  // For rotations the product with the transpose is the relative rotation, whose trace is 1 + 2
  // cos(angle). A quarter turn has trace 1, so cosine 0 and 90 degrees.
  const Eigen::Matrix3d relative =
      a.topLeftCorner<3, 3>().cast<double>() * b.topLeftCorner<3, 3>().cast<double>().transpose();
  // Rounding can push the cosine of two equal poses slightly above 1, where acos would return NaN.
  const double cosine = std::clamp((relative.trace() - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(cosine) * kDegreesPerRadian;
}

TruthErrors truth_errors(const FittedFace& fit, const GroundTruth& truth) {
  // Checked first because the subtractions below need vectors of equal length.
  if (fit.identity_coeffs.size() != truth.identity_coeffs.size() ||
      fit.expression_coeffs.size() != truth.expression_coeffs.size()) {
    throw std::invalid_argument("the fit and the truth have different coefficient counts");
  }
  TruthErrors errors;
  errors.rotation_degrees = rotation_difference_degrees(fit.pose, truth.pose);
  errors.depth_compared = !is_scaled_orthographic(truth.camera);
  errors.translation_difference =
      (fit.pose.topRightCorner<3, 1>() - truth.pose.topRightCorner<3, 1>()).cast<double>();
  // z must be cleared before the norm is taken: a difference of (3, 4, 50) then counts as 5, and
  // the depth does not swamp it.
  if (!errors.depth_compared) {
    errors.translation_difference.z() = 0.0;
  }
  errors.translation_error = errors.translation_difference.norm();
  const Eigen::VectorXf identity_difference = fit.identity_coeffs - truth.identity_coeffs;
  const Eigen::VectorXf expression_difference = fit.expression_coeffs - truth.expression_coeffs;
  errors.identity_rms = rms(identity_difference);
  errors.identity_max_abs = max_abs(identity_difference);
  errors.expression_rms = rms(expression_difference);
  errors.expression_max_abs = max_abs(expression_difference);
  return errors;
}

}  // namespace facefit::tools
