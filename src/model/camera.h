#pragma once

#include <Eigen/Core>

namespace facefit {

// Pinhole intrinsics of one frame, in pixels, in the order of the frame record.
struct CameraIntrinsics {
  float fx;
  float fy;
  float cx;
  float cy;
};

// K = [fx 0 cx; 0 fy cy; 0 0 w], column-major.
using CameraMatrix = Eigen::Matrix3f;

// The camera matrix of the intrinsics. w = 0 selects the scaled-orthographic camera: it is chosen
// when cx and cy are exactly 0 and fx equals fy exactly (any NaN fails a comparison and gives w =
// 1).
CameraMatrix make_camera_matrix(const CameraIntrinsics& camera);

// Whether these intrinsics select the scaled-orthographic camera (w = 0 above).
bool is_scaled_orthographic(const CameraIntrinsics& camera);

}  // namespace facefit
