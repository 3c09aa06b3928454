#pragma once

#include <Eigen/Core>

#include "model/pose_matrix.h"

namespace facefit {

using ProjectionMatrix = Eigen::Matrix<float, 3, 4>;

// P = K·[R | t]; entry (i, j) is K(i,0)·M(0,j) + (K(i,1)·M(1,j) + K(i,2)·M(2,j)) with M = [R | t].
// With w = 0 in K the third row is zero, which makes every projection undivided.
ProjectionMatrix make_projection_matrix(const Eigen::Matrix3f& camera_matrix,
                                        const PoseMatrix& pose);

// The image point of model point p: (a, b, d) = P·[p; 1], divided by d unless d is exactly 0
// (the scaled-orthographic camera), each coordinate summed as (P_i0·x + P_i1·y) + (P_i3 + P_i2·z).
Eigen::Vector2f project_point(const ProjectionMatrix& projection, const Eigen::Vector3f& point);

// The camera-space point R·p + t, each coordinate summed as (R_i0·x + R_i1·y) + (R_i2·z + t_i).
Eigen::Vector3f camera_space_point(const PoseMatrix& pose, const Eigen::Vector3f& model_point);

}  // namespace facefit
