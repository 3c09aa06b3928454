/*
 * Converts between a head pose in degrees and a 4x4 pose matrix. On the way out the rotation is
 * composed in double and rounded to float only at the end; on the way back the frontal flip is
 * cancelled and each angle is read from one or two matrix entries. Both directions rely on the
 * same factor order and signs, so a change to one must be matched in the other.
 */
#include "report/head_pose.h"

#include <algorithm>
#include <cmath>

#include "synthesis/portable_math.h"

namespace facefit::tools {
namespace {

constexpr double kDegreesPerRadian = 180.0 / kPi;

Eigen::Matrix3d frontal_rotation() {
  // This matrix is its own inverse, so head_pose_from_pose multiplies by it once more to cancel
  // it.
  return Eigen::Vector3d(1.0, -1.0, -1.0).asDiagonal();
}

Eigen::Matrix3d rotation_about_x(double radians) {
  const SineCosine angle = portable_sin_cos(radians);
  Eigen::Matrix3d rotation;
  rotation << 1, 0, 0,               //
      0, angle.cosine, -angle.sine,  //
      0, angle.sine, angle.cosine;
  return rotation;
}

Eigen::Matrix3d rotation_about_y(double radians) {
  const SineCosine angle = portable_sin_cos(radians);
  Eigen::Matrix3d rotation;
  rotation << angle.cosine, 0, angle.sine,  //
      0, 1, 0,                              //
      -angle.sine, 0, angle.cosine;
  return rotation;
}

Eigen::Matrix3d rotation_about_z(double radians) {
  const SineCosine angle = portable_sin_cos(radians);
  Eigen::Matrix3d rotation;
  rotation << angle.cosine, -angle.sine, 0,  //
      angle.sine, angle.cosine, 0,           //
      0, 0, 1;
  return rotation;
}

}  // namespace

Eigen::Matrix3d head_rotation(double yaw_degrees, double pitch_degrees, double roll_degrees) {
  return frontal_rotation() * rotation_about_y(degrees_to_radians(yaw_degrees)) *
         rotation_about_x(degrees_to_radians(pitch_degrees)) *
         rotation_about_z(degrees_to_radians(roll_degrees));
}

PoseMatrix pose_from_head_pose(const HeadPose& head_pose) {
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.topLeftCorner<3, 3>() =
      head_rotation(head_pose.yaw_degrees, head_pose.pitch_degrees, head_pose.roll_degrees);
  pose.topRightCorner<3, 1>() = head_pose.translation;
  return pose.cast<float>();
}

HeadPose head_pose_from_pose(const PoseMatrix& pose) {
  // Ry(yaw) Rx(pitch) Rz(roll) = F R has row 1 = (cos p sin r, cos p cos r, -sin p) and
  // column 2 = (sin y cos p, -sin p, cos y cos p).
  const Eigen::Matrix3d head = frontal_rotation() * pose.topLeftCorner<3, 3>().cast<double>();
  HeadPose head_pose;
  // Rounding can push the sine just past 1, where asin would give NaN. An entry of -0.5 gives 30
  // degrees.
  head_pose.pitch_degrees = std::asin(std::clamp(-head(1, 2), -1.0, 1.0)) * kDegreesPerRadian;
  // Both arguments carry the factor cos p, which cancels while it is positive.
  head_pose.yaw_degrees = std::atan2(head(0, 2), head(2, 2)) * kDegreesPerRadian;
  head_pose.roll_degrees = std::atan2(head(1, 0), head(1, 1)) * kDegreesPerRadian;
  head_pose.translation = pose.topRightCorner<3, 1>().cast<double>();
  return head_pose;
}

}  // namespace facefit::tools
