#include "geometry/projection.h"
#include "model/expression_fitter.h"

namespace facefit {
namespace {

// Landmarks 0..17 run down the model's -x side of the face, 18..36 down its +x side.
constexpr int kFirstPositiveSideLandmark = 18;

}  // namespace

// The outline of a face in the image moves over the mesh as the head turns, so each contour
// landmark is re-bound to the candidate whose image lies farthest out on its side. "Out" is
// measured along the image direction of the model's x axis (the first column of R), unscaled.
void ExpressionFitter::update_contour_bindings() {
  const ProjectionMatrix projection = make_projection_matrix(camera_matrix, pose);
  const float direction_x = pose(0, 0);
  const float direction_y = pose(1, 0);
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    const bool positive_side = landmark >= kFirstPositiveSideLandmark;
    const auto score = [&](const SurfacePoint& candidate) {
      const Eigen::Vector2f image = project_point(projection, evaluate_surface_point(candidate));
      const float along = direction_x * image.x() + direction_y * image.y();
      return positive_side ? -along : along;
    };
    const ContourCandidates& candidates = model->contour_candidates[landmark];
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
    landmark_bindings[landmark] = *best;
  }
}

}  // namespace facefit
