/*
 * Builds the camera matrix from the intrinsics, taking the choice between pinhole and
 * scaled-orthographic from the C interface's own test so that the two cannot disagree.
 */
#include "model/camera.h"

#include "facefit.h"

namespace facefit {

bool is_scaled_orthographic(const CameraIntrinsics& camera) {
  return FIT_IsScaledOrthographic(camera.fx, camera.fy, camera.cx, camera.cy) != 0;
}

CameraMatrix make_camera_matrix(const CameraIntrinsics& camera) {
  const float w = is_scaled_orthographic(camera) ? 0.0f : 1.0f;
  CameraMatrix camera_matrix;
  camera_matrix << camera.fx, 0.0f, camera.cx,  //
      0.0f, camera.fy, camera.cy,               //
      0.0f, 0.0f, w;
  return camera_matrix;
}

}  // namespace facefit
