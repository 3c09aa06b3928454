#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "model/camera.h"
#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"
#include "model/landmark_layout.h"
#include "model/pose_matrix.h"

namespace facefit {

// The inner landmarks as EPnP reads them: model-space points (x, y, z) on the current mesh and
// their observed pixels (u, v), the first `count` entries used, in landmark order.
struct InnerCorrespondences {
  std::array<float, 3 * kInnerLandmarkCount> model_points;
  std::array<float, 2 * kInnerLandmarkCount> image_points;
  std::int32_t count = 0;
};

// The inner bindings evaluated on the mesh, beside the observed inner landmarks, for every inner
// landmark whose confidence is above 0 (EPnP weighs the points it takes alike). The contour
// landmarks take no part: where they bind changes with the pose being sought.
InnerCorrespondences inner_correspondences(const CurrentMesh& mesh,
                                           const LandmarkBindings& bindings,
                                           const ObservedLandmarks& observed,
                                           const LandmarkVector& confidence);

// The first head pose of a fit: EPnP on the inner correspondences, always with the pinhole
// camera of the intrinsics (also when they select the scaled-orthographic one). Nothing when EPnP
// finds no pose (degenerate or non-finite input).
std::optional<PoseMatrix> initial_pose(const InnerCorrespondences& correspondences,
                                       const CameraIntrinsics& camera);

}  // namespace facefit
