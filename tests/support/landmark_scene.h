#pragma once

#include <cstdint>
#include <memory>

#include "facefit.h"
#include "model/camera.h"
#include "model/expression_fitter.h"

namespace facefit::testing {

// A head-sized cloud of vertices (centimetres, x left, y up, z toward the viewer) with every
// landmark bound inside a triangle of its own, single-candidate contour lists and small random
// identity and expression bases: small enough to reason about, rich enough to fit.
FaceModel landmark_cloud_model(std::uint32_t seed);

// Head pose with yaw, pitch and roll in degrees relative to a frontal face, t in model units.
PoseMatrix head_pose(float yaw_degrees, float pitch_degrees, float roll_degrees,
                     const Eigen::Vector3f& translation);

// Pixel projections, computed in double with the pinhole camera, of model-space landmark
// positions under a pose.
ObservedLandmarks project_positions(const LandmarkPositions& positions, const PoseMatrix& pose,
                                    const CameraIntrinsics& camera);

// The same for the landmarks as bound and placed on the fitter's current mesh.
ObservedLandmarks project_landmarks(const ExpressionFitter& fitter, const PoseMatrix& pose,
                                    const CameraIntrinsics& camera);

// Root mean square, in pixels, of the fitter's landmarks (as bound, on its current mesh, under
// its pose and camera matrix) against its observed landmarks.
double reprojection_rms(const ExpressionFitter& fitter);

// Rotation angle in degrees between two poses, and distance between their translations.
double rotation_error_degrees(const PoseMatrix& a, const PoseMatrix& b);
double translation_error(const PoseMatrix& a, const PoseMatrix& b);

}  // namespace facefit::testing

namespace facefit::testing {

// A frame record whose used points are the exact projections of the model's landmarks on the
// mesh mean + identity basis · identity + expression basis · expression under the pose (contour
// candidates as the fitter's own rule selects them), unused points far away.
FitFrame scene_frame(const std::shared_ptr<const FaceModel>& model, const PoseMatrix& pose,
                     const CameraIntrinsics& camera, const Eigen::VectorXf& identity,
                     const Eigen::VectorXf& expression);

}  // namespace facefit::testing
