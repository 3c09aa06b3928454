/*
 * Measures how well a fitted face explains its observed points and decides whether to keep it. The
 * fitter overload gathers the reported landmarks, on the fitted mesh and on the mean face, and
 * hands them to the other overload, which fills a FitAssessment. The verdict is then a pure
 * function of that struct. Failures travel as NaN or infinity through the measures instead of as
 * error codes, so the direction of the comparisons matters throughout.
 */
#include "interface/fit_acceptance.h"

#include <Eigen/Geometry>

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/contour_selection.h"
#include "geometry/landmark_evaluation.h"
#include "geometry/projection.h"

namespace facefit {
namespace {

double larger_side_of_used_box(const ObservedLandmarks& points, const LandmarkVector& confidence) {
  // The box starts inverted, so the first used point sets both corners. Points (10, 20) and (110,
  // 70) give 100. A single used point gives 0, and the divisions by the extent then yield infinity
  // or NaN, which refuses the fit.
  Eigen::Vector2f low = Eigen::Vector2f::Constant(std::numeric_limits<float>::infinity());
  Eigen::Vector2f high = -low;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    if (confidence[landmark] > 0.0f) {
      low = low.cwiseMin(points.col(landmark));
      high = high.cwiseMax(points.col(landmark));
    }
  }
  const Eigen::Vector2d extent = (high - low).cast<double>();
  return std::max(extent.x(), extent.y());
}

// The landmarks nose_protrusion reads.
constexpr int kNoseTip = 85;
constexpr int kRightEyeCorners[] = {57, 63};
constexpr int kLeftEyeCorners[] = {69, 75};
constexpr int kMouthCorners[] = {93, 99};

Eigen::Vector3f midpoint(const LandmarkPositions& landmarks, const int (&pair)[2]) {
  return 0.5f * (landmarks[pair[0]] + landmarks[pair[1]]);
}

}  // namespace

float nose_protrusion(const LandmarkPositions& landmarks) {
  const Eigen::Vector3f right_eye = midpoint(landmarks, kRightEyeCorners);
  const Eigen::Vector3f left_eye = midpoint(landmarks, kLeftEyeCorners);
  const Eigen::Vector3f mouth = midpoint(landmarks, kMouthCorners);
  const Eigen::Vector3f eyes = 0.5f * (right_eye + left_eye);
  const Eigen::Vector3f across = left_eye - right_eye;
  // The operand order fixes which side counts as front: swapping it would flip the sign. With eye
  // centres at (-1, 0, 0) and (1, 0, 0) and the mouth at (0, -2, 0), forward is (0, 0, 1); a nose
  // tip at z = 1 then gives 1 / 2 = 0.5, and one at z = -1 gives -0.5.
  const Eigen::Vector3f forward = across.cross(eyes - mouth).normalized();
  // The six corners' centre: the eyes' midpoint weighs two, the mouth's one.
  const Eigen::Vector3f base = (2.0f * eyes + mouth) / 3.0f;
  return (landmarks[kNoseTip] - base).dot(forward) / across.norm();
}

FitAssessment assess_fit(const LandmarkPositions& fitted_landmarks, const PoseMatrix& pose,
                         const CameraIntrinsics& camera, const ObservedLandmarks& observed,
                         const LandmarkVector& confidence,
                         const LandmarkPositions& mean_landmarks) {
  const ProjectionMatrix projection = make_projection_matrix(make_camera_matrix(camera), pose);
  FitAssessment assessment;
  assessment.depth_matters = !is_scaled_orthographic(camera);
  // Starts at infinity so that the first landmark's depth replaces it.
  assessment.nearest_depth = std::numeric_limits<double>::infinity();
  // Squares are summed in double: a diverged fit's errors would overflow float.
  double squared_error_sum = 0.0;
  int used = 0;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const Eigen::Vector3f& model_point = fitted_landmarks[landmark];
    const double depth = camera_space_point(pose, model_point).z();
    // A NaN depth, once met, stays: it must refuse the fit, not be passed over by a minimum.
    if (!std::isnan(assessment.nearest_depth) && !(depth >= assessment.nearest_depth)) {
      assessment.nearest_depth = depth;
    }
    // The skip comes after the depth step, so a landmark without an observed point still counts
    // towards nearest_depth. The negated test also skips a NaN confidence.
    if (!(confidence[landmark] > 0.0f)) {
      continue;
    }
    const Eigen::Vector2d miss =
        (project_point(projection, model_point) - observed.col(landmark)).cast<double>();
    squared_error_sum += miss.squaredNorm();
    // std::max keeps its first argument when the second is NaN, so a NaN miss does not show here;
    // it reaches the verdict through the squared sum and the RMS.
    assessment.largest_miss_px = std::max(assessment.largest_miss_px, miss.norm());
    ++used;
  }
  if (used == 0) {
    // Left at its initial 0, the largest miss would read as a perfect hit. The RMS needs no such
    // step, as 0.0 / 0 is already NaN.
    assessment.largest_miss_px = std::numeric_limits<double>::quiet_NaN();
  }
  // Two misses of 3 and 4 pixels give sqrt(25 / 2), about 3.54; over an extent of 100 that is
  // 0.035, well within the bound.
  assessment.reprojection_rms_px = std::sqrt(squared_error_sum / used);
  assessment.landmark_extent_px = larger_side_of_used_box(observed, confidence);
  assessment.relative_rms = assessment.reprojection_rms_px / assessment.landmark_extent_px;
  assessment.relative_largest_miss = assessment.largest_miss_px / assessment.landmark_extent_px;
  const double mean_protrusion = nose_protrusion(mean_landmarks);
  assessment.nose_matters = mean_protrusion >= kMinMeanNoseProtrusion;
  assessment.relative_nose_protrusion = nose_protrusion(fitted_landmarks) / mean_protrusion;
  return assessment;
}

FitAssessment assess_fit(const ExpressionFitter& fitter) {
  const LandmarkBindings reported = bindings_under_pose(fitter.face_model(), fitter.current_mesh(),
                                                        fitter.pose(), fitter.camera_matrix());
  // The mean face is evaluated with the bindings chosen on the fitted mesh, not with an outline of
  // its own, so both protrusions are taken at the same surface points.
  const CurrentMesh mean_face{fitter.covered_mesh().covered, fitter.covered_mesh().mean_shape};
  return assess_fit(landmark_positions(fitter.current_mesh(), reported), fitter.pose(),
                    fitter.camera(), fitter.observed_landmarks(), fitter.landmark_confidence(),
                    landmark_positions(mean_face, reported));
}

bool fit_is_acceptable(const FitAssessment& assessment) {
  // Written so that a NaN anywhere fails a comparison and refuses the fit.
  const bool close_enough = assessment.relative_rms <= kMaxRelativeReprojectionRms &&
                            assessment.relative_largest_miss <= kMaxRelativeLandmarkMiss;
  // Depth 0 is refused as well, and so is a NaN depth, since neither is greater than 0.
  const bool in_front = !assessment.depth_matters || assessment.nearest_depth > 0.0;
  const bool nose_stands_out =
      !assessment.nose_matters || assessment.relative_nose_protrusion >= kMinRelativeNoseProtrusion;
  return close_enough && in_front && nose_stands_out;
}

}  // namespace facefit
