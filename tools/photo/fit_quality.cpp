#include "photo/fit_quality.h"

#include <algorithm>
#include <cmath>

#include "model/camera.h"

namespace facefit::photo {
namespace {

// The RMS distance of a 3V mesh's vertices from their centre, model units.
double mesh_size(const Eigen::VectorXf& mesh) {
  const Eigen::Map<const Eigen::Matrix3Xf> vertices(mesh.data(), 3, mesh.size() / 3);
  const Eigen::Matrix3Xd points = vertices.cast<double>();
  const Eigen::Vector3d centre = points.rowwise().mean();
  return std::sqrt((points.colwise() - centre).squaredNorm() / static_cast<double>(points.cols()));
}

struct PointBox {
  Eigen::Vector2d low;
  Eigen::Vector2d high;
};

PointBox point_box(const std::array<Eigen::Vector2f, kLandmarkCount>& points) {
  Eigen::Vector2f low = points.front();
  Eigen::Vector2f high = low;
  for (const Eigen::Vector2f& point : points) {
    low = low.cwiseMin(point);
    high = high.cwiseMax(point);
  }
  return {low.cast<double>(), high.cast<double>()};
}

double square_side(const PointBox& box) {
  const Eigen::Vector2d extent = box.high - box.low;
  return std::sqrt(extent.x() * extent.y());
}

void judge(FitQuality& quality, bool within, const char* figure) {
  if (within) {
    return;
  }
  quality.poor = true;
  quality.poor_reasons += (quality.poor_reasons.empty() ? "" : " ") + std::string(figure);
}

bool within(double value, double low, double high) {
  return value >= low && value <= high;  // false for NaN
}

void judge_figures(FitQuality& quality) {
  judge(quality, quality.relative_rms <= kPoorFitRelativeRms, "relative_rms");
  judge(quality, quality.identity_rms <= kMaxIdentityRms, "identity");
  judge(quality, quality.expression_max <= kMaxExpression, "expression");
  judge(quality, within(quality.face_size_ratio, kMinFaceSizeRatio, kMaxFaceSizeRatio),
        "face_size");
  judge(quality, quality.depth_face_sizes == 0.0 || quality.depth_face_sizes >= kMinDepthFaceSizes,
        "depth");
  if (quality.box_fill) {
    judge(
        quality,
        within(*quality.box_fill, kMinBoxFill, kMaxBoxFill) && *quality.box_offset <= kMaxBoxOffset,
        "box");
  }
  if (quality.detector_score) {
    judge(quality, *quality.detector_score >= kMinDetectorScore, "detector_score");
  }
  if (quality.box_following) {
    judge(quality, *quality.box_following <= kMaxBoxFollowing, "box_following");
  }
  if (quality.jump_degrees) {
    judge(quality, *quality.jump_degrees <= kMaxJumpDegrees, "jump");
  }
}

}  // namespace

FitQuality fit_quality(const FaceModel& model, const FitFrame& fitted,
                       const tools::LandmarkReprojection& reprojection,
                       const FaceEvidence& evidence) {
  const tools::FittedFace fit = tools::fitted_face(fitted);
  FitQuality quality;
  quality.rms_px = reprojection.rms_px;
  quality.face_size_px = square_side(point_box(reprojection.observed_px));
  quality.relative_rms =
      quality.face_size_px > 0.0 ? reprojection.rms_px / quality.face_size_px : INFINITY;

  quality.identity_rms = fit.identity_coeffs.size() > 0
                             ? std::sqrt(fit.identity_coeffs.cast<double>().squaredNorm() /
                                         static_cast<double>(fit.identity_coeffs.size()))
                             : 0.0;
  quality.expression_max =
      fit.expression_coeffs.size() > 0 ? fit.expression_coeffs.cwiseAbs().maxCoeff() : 0.0;
  const double mean_size = mean_face_size(model);
  const Eigen::VectorXf identity_mesh =
      model.mean_shape + model.identity_basis * fit.identity_coeffs;
  quality.face_size_ratio = mean_size > 0.0 ? mesh_size(identity_mesh) / mean_size : INFINITY;
  if (!is_scaled_orthographic(tools::frame_camera(fitted)) && mean_size > 0.0) {
    quality.depth_face_sizes = static_cast<double>(fit.pose(2, 3)) / mean_size;
  }

  if (evidence.box && evidence.box->width > 0.0 && evidence.box->height > 0.0) {
    const cv::Rect2d& box = *evidence.box;
    const double side = std::sqrt(box.width * box.height);
    const PointBox fitted_box = point_box(reprojection.projected_px);
    const Eigen::Vector2d box_centre(box.x + 0.5 * box.width, box.y + 0.5 * box.height);
    quality.box_fill = square_side(fitted_box) / side;
    quality.box_offset = (0.5 * (fitted_box.low + fitted_box.high) - box_centre).norm() / side;
  }
  quality.detector_score = evidence.detector_score;
  quality.box_following = evidence.box_following;
  if (evidence.previous_pose) {
    quality.jump_degrees = tools::rotation_difference_degrees(fit.pose, *evidence.previous_pose);
  }
  judge_figures(quality);
  return quality;
}

double mean_face_size(const FaceModel& model) {
  return mesh_size(model.mean_shape);
}

bool model_in_millimetres(const FaceModel& model) {
  const double size = mean_face_size(model);
  return size >= kMinMillimetreFaceSize && size <= kMaxMillimetreFaceSize;
}

FaceEvidence detection_evidence(const DetectedFace& face, const FaceLandmarkDetector& detector,
                                const cv::Mat& grey) {
  FaceEvidence evidence;
  evidence.box = face.box;
  evidence.detector_score = face.score;
  evidence.box_following = detector.box_following(grey, face);
  return evidence;
}

bool fit_is_trusted(const FitQuality& quality) {
  return !quality.poor;
}

}  // namespace facefit::photo
