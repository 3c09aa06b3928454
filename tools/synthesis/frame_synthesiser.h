#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include <Eigen/Core>

#include "facefit.h"
#include "model/camera.h"
#include "model/face_model.h"
#include "model/landmark_arrays.h"
#include "model/pose_matrix.h"
#include "synthesis/ground_truth.h"

// Frames with a known answer: the model's landmarks on the true mesh, seen by the true camera.
namespace facefit::tools {

// Gaussian pixel noise added to both coordinates of every used point.
struct PixelNoise {
  double sigma_px = 0.0;
  std::uint32_t seed = 0;
};

// The 117 landmark bindings of the true face: the model's fixed inner bindings and, for the
// outline, the candidates the library's own contour rule picks on the true mesh under the true
// pose and camera (select_contour_bindings).
LandmarkBindings true_landmark_bindings(const std::shared_ptr<const FaceModel>& model,
                                        const GroundTruth& truth);

// Image point of a camera-space point, in double: the pinhole (cx + fx X / Z, cy + fy Y / Z), or
// (fx X, fy Y) when the intrinsics select the scaled-orthographic camera (cx = cy = 0, fx = fy).
Eigen::Vector2d project_to_image(const CameraIntrinsics& camera, const Eigen::Vector3d& point);

// What the unused points hold: finite, but millions of pixels away, so a fit that read one would
// see a face far larger than any image.
Eigen::Vector2f unused_point_filler(int point);

// The two reserved floats, non-zero so that a fit that read them would show it.
constexpr float kReservedFiller0 = 314.0f;
constexpr float kReservedFiller1 = -271.0f;

// What the output fields hold before a fit: -(1000 + i) for output float i, counting the 16 pose
// floats, then the 100 identity and the 48 expression coefficients.
float output_filler(int output_index);

// The frame record of the ground truth: the intrinsics, the 117 used points at the projections of
// the true landmarks (R p + t in double from the float pose and float landmark positions) plus
// noise, the fillers above everywhere else. The model must meet the fitter's contract.
FitFrame synthesise_frame(const std::shared_ptr<const FaceModel>& model, const GroundTruth& truth,
                          const PixelNoise& noise = {});

}  // namespace facefit::tools
