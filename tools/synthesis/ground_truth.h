#pragma once

#include <cstdint>
#include <optional>

#include <Eigen/Core>

#include "model/camera.h"
#include "model/face_model.h"
#include "model/pose_matrix.h"
#include "report/head_pose.h"

// The known answer behind a synthetic frame: the camera, the head pose and the coefficients of
// the face in front of it.
namespace facefit::tools {

struct GroundTruth {
  PoseMatrix pose = PoseMatrix::Identity();
  Eigen::VectorXf identity_coeffs;    // one per identity basis column, in standard deviations
  Eigen::VectorXf expression_coeffs;  // one per expression basis column, mostly in [0, 1]
  CameraIntrinsics camera{0.0f, 0.0f, 0.0f, 0.0f};
  std::int32_t image_width = 0;
  std::int32_t image_height = 0;
};

// A neutral face (all coefficients 0, sized from the model) under the given pose and camera.
GroundTruth neutral_ground_truth(const FaceModel& model, const HeadPose& head_pose,
                                 const CameraIntrinsics& camera, std::int32_t image_width,
                                 std::int32_t image_height);

struct GroundTruthOptions {
  std::int32_t image_width = 1280;
  std::int32_t image_height = 720;
  // Scaled-orthographic camera instead of a pinhole one (see random_ground_truth).
  bool scaled_orthographic = false;
  double max_yaw_degrees = 35.0;
  double max_pitch_degrees = 20.0;
  double max_roll_degrees = 20.0;
  // Pinhole: depth of the face (the centroid of the inner landmarks), model units, and focal
  // length fx = fy, pixels.
  double min_distance = 40.0;
  double max_distance = 100.0;
  double min_focal_length = 500.0;
  double max_focal_length = 1500.0;
  // Scaled orthographic: fx = fy = pixels per model unit (per cm for the synthetic model).
  double min_pixels_per_unit = 4.0;
  double max_pixels_per_unit = 10.0;
  // Each expression coefficient is non-zero with this probability, then uniform in [0.1, 1].
  double expression_probability = 0.15;
  // The face's expression coefficients (one per expression column) instead of the drawn ones.
  // They are drawn all the same, so a seed's identity and rotation stay what they are without.
  std::optional<Eigen::VectorXf> expression_coeffs;
  // Identity coefficients are standard normal, clipped to +-this many standard deviations.
  double identity_clip = 3.0;
};

// A random ground truth from the seed, deterministic on every platform: yaw, pitch and roll
// uniform within their limits (HeadPose convention), identity and expression coefficients as in
// the options, and a camera and position that keep every inner landmark and every contour
// candidate of the face at least 2% of the image size inside the image.
//
// Pinhole (the default): fx = fy uniform in the focal-length range, the principal point at the
// image centre, the face centred on a uniform image point and at a uniform depth.
//
// Scaled orthographic: fx = fy = pixels per model unit and cx = cy = 0, which the library reads
// as w = 0 (image points are (fx X, fy Y) of the camera-space point, relative to the principal
// point at the image centre). Such an image says nothing about depth, but the fit's initial pose
// is a pinhole EPnP with focal length fx on the same points, and a pinhole camera of focal length
// fx forms exactly this image of a flat face at depth 1 model unit. The ground truth therefore
// puts the centroid of the inner landmarks at depth 1, where that reading places the face; only
// the rotation and the x, y translation are meaningful to compare with a fit.
//
// Throws std::runtime_error when no pose among many draws keeps the face inside the image (an
// image too small for the focal-length or scale range), std::invalid_argument when the given
// expression coefficients are not one per expression column.
GroundTruth random_ground_truth(const FaceModel& model, std::uint32_t seed,
                                const GroundTruthOptions& options = {});

// mean_shape + identity_basis * identity_coeffs + expression_basis * expression_coeffs, in float.
Eigen::VectorXf true_mesh(const FaceModel& model, const GroundTruth& truth);

}  // namespace facefit::tools
