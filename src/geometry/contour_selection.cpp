#include "geometry/contour_selection.h"

#include <algorithm>
#include <cassert>

#include "geometry/landmark_evaluation.h"
#include "geometry/projection.h"
#include "model/landmark_bindings.h"

namespace facefit {

// The outline of a face in the image moves over the mesh as the head turns, so each contour
// landmark is re-bound to the candidate whose image lies farthest out on its side.
ContourBindings select_contour_bindings(const FaceModel& model, const CurrentMesh& mesh,
                                        const PoseMatrix& pose, const CameraMatrix& camera_matrix) {
  const ProjectionMatrix projection = make_projection_matrix(camera_matrix, pose);
  const float direction_x = pose(0, 0);
  const float direction_y = pose(1, 0);
  ContourBindings bindings;
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    const bool positive_side = kLeftContourLandmarks.contains(landmark);
    const auto score = [&](const SurfacePoint& candidate) {
      const Eigen::Vector2f image =
          project_point(projection, evaluate_surface_point(mesh, candidate));
      const float along = direction_x * image.x() + direction_y * image.y();
      return positive_side ? -along : along;
    };
    const ContourCandidates& candidates = model.contour_candidates[landmark];
    assert(!candidates.empty() && "every contour list holds a candidate");
    const SurfacePoint* best = &candidates.front();
    float best_score = score(*best);
    for (std::size_t c = 1; c < candidates.size(); ++c) {
      const float candidate_score = score(candidates[c]);
      // Strictly smaller only: ties keep the earlier candidate and NaN never wins.
      if (candidate_score < best_score) {
        best_score = candidate_score;
        best = &candidates[c];
      }
    }
    bindings[landmark] = *best;
  }
  return bindings;
}

LandmarkBindings bindings_under_pose(const FaceModel& model, const CurrentMesh& mesh,
                                     const PoseMatrix& pose, const CameraMatrix& camera_matrix) {
  const ContourBindings contour = select_contour_bindings(model, mesh, pose, camera_matrix);
  LandmarkBindings bindings;
  std::copy(contour.begin(), contour.end(), bindings.begin());
  bind_inner_landmarks(model, bindings);
  return bindings;
}

}  // namespace facefit
