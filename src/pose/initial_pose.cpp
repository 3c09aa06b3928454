#include <array>

#include "model/expression_fitter.h"
#include "pose/epnp_solver.h"

namespace facefit {

// The first head pose of a fit: EPnP on the 80 inner landmarks of the current mesh (the mean
// face, right after the reset) against their observed pixels, always with the pinhole camera.
// The contour landmarks take no part: where they bind changes with the pose being sought.
void ExpressionFitter::estimate_initial_pose() {
  std::array<float, 3 * kInnerLandmarkCount> model_points;
  std::array<float, 2 * kInnerLandmarkCount> image_points;
  for (int i = 0; i < kInnerLandmarkCount; ++i) {
    const int landmark = kFirstInnerLandmark + i;
    const Eigen::Vector3f position = evaluate_surface_point(landmark_bindings[landmark]);
    model_points[3 * i] = position.x();
    model_points[3 * i + 1] = position.y();
    model_points[3 * i + 2] = position.z();
    image_points[2 * i] = observed_landmarks(0, landmark);
    image_points[2 * i + 1] = observed_landmarks(1, landmark);
  }
  const std::array<float, 4> intrinsics{camera.fx, camera.fy, camera.cx, camera.cy};
  EpnpSolver solver;
  pose = solver.estimate_pose(model_points.data(), image_points.data(), intrinsics.data(),
                              kInnerLandmarkCount);
}

}  // namespace facefit
