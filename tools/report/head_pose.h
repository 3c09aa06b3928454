#pragma once

#include <Eigen/Core>

#include "model/pose_matrix.h"

// Head pose as people read it: yaw, pitch and roll in degrees relative to looking straight at the
// camera, plus where the head is.
//
// The model's frontal pose has rotation F = diag(1, -1, -1): model x stays camera x, model y (up)
// becomes camera -Y (image y grows downwards), and the face, looking along model +z, looks back
// at a camera that looks along +Z. A head pose turns the head in its own frame first:
//   R = F * Ry(yaw) * Rx(pitch) * Rz(roll)
// with right-handed rotations about the model axes, so
//   yaw > 0   turns the face toward the subject's left (+x; the viewer's right in the image),
//   pitch > 0 tilts the face down (the nose toward -y),
//   roll > 0  tilts the top of the head toward the subject's right (-x).
// translation is t, the camera-space position of the model origin (the centre of the head), in
// model units.
namespace facefit::tools {

struct HeadPose {
  double yaw_degrees = 0.0;
  double pitch_degrees = 0.0;
  double roll_degrees = 0.0;
  Eigen::Vector3d translation = Eigen::Vector3d::Zero();
};

// The rotation above, in double, with sines and cosines from portable_sin_cos rather than the C
// library's, so a seed's ground truth does not depend on the platform's libm.
Eigen::Matrix3d head_rotation(double yaw_degrees, double pitch_degrees, double roll_degrees);

// [R t; 0 0 0 1] for the head pose, rounded to float.
PoseMatrix pose_from_head_pose(const HeadPose& head_pose);

// The head pose of a pose matrix: the inverse of pose_from_head_pose for pitch within +-90
// degrees. A fitted rotation that is not exactly orthonormal is read as it is (the pitch's sine
// is clamped to [-1, 1]).
HeadPose head_pose_from_pose(const PoseMatrix& pose);

}  // namespace facefit::tools
