#pragma once

#include <Eigen/Core>

#include "pose/pose_matrix.h"

namespace facefit {

// (ωx, ωy, ωz, tx, ty, tz): rotation angles in radians about the camera axes, then the
// translation increment in model units.
using PoseStep = Eigen::Matrix<float, 6, 1>;

// The refinement stops, without applying the step, once it rotates by less than 0.001 rad and
// moves by less than 0.01 model units (both strictly).
bool pose_step_is_negligible(const PoseStep& step);

// Composes the step on the camera side: the top three rows of pose become those of T × pose with
// T = [Rx(ωx)·Ry(ωy)·Rz(ωz) (tx, ty, tz); 0 0 0 1]. The bottom row of pose is left as it is.
void apply_pose_step(const PoseStep& step, PoseMatrix& pose);

}  // namespace facefit
