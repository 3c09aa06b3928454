/*
 * Packs the inner landmarks that carry confidence into matching model-point and pixel arrays, then
 * runs EPnP on them with a solver created for that one call, so no solver state passes from one
 * fit to the next.
 */
#include "pose/initial_pose.h"

#include "geometry/landmark_evaluation.h"
#include "pose/epnp_solver.h"

namespace facefit {

InnerCorrespondences inner_correspondences(const CurrentMesh& mesh,
                                           const LandmarkBindings& bindings,
                                           const ObservedLandmarks& observed,
                                           const LandmarkVector& confidence) {
  InnerCorrespondences correspondences;
  for (int landmark = kFirstInnerLandmark; landmark <= kInnerLandmarks.last; ++landmark) {
    // Written as a negated test so that a NaN confidence is skipped along with zero and negative
    // ones.
    if (!(confidence[landmark] > 0.0f)) {
      continue;
    }
    // The slot is separate from the landmark number, so skipped landmarks leave no gap: if only
    // the second is skipped, the third fills slot 1, at model_points[3..5] and image_points[2..3].
    const int i = correspondences.count++;
    const Eigen::Vector3f position = evaluate_surface_point(mesh, bindings[landmark]);
    correspondences.model_points[3 * i] = position.x();
    correspondences.model_points[3 * i + 1] = position.y();
    correspondences.model_points[3 * i + 2] = position.z();
    correspondences.image_points[2 * i] = observed(0, landmark);
    correspondences.image_points[2 * i + 1] = observed(1, landmark);
  }
  return correspondences;
}

std::optional<PoseMatrix> initial_pose(const InnerCorrespondences& correspondences,
                                       const CameraIntrinsics& camera) {
  const std::array<float, 4> intrinsics{camera.fx, camera.fy, camera.cx, camera.cy};
  EpnpSolver solver;
  return solver.estimate_pose(correspondences.model_points.data(),
                              correspondences.image_points.data(), intrinsics.data(),
                              correspondences.count);
}

}  // namespace facefit
