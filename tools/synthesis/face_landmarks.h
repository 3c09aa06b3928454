#pragma once

#include <array>
#include <vector>

#include <Eigen/Core>

#include "model/surface_point.h"
#include "synthesis/face_surface.h"

// The synthetic face's landmarks in the fitter's order, tied to the grid as barycentric points.
namespace facefit::tools {

constexpr int kSyntheticInnerLandmarkCount = 80;
constexpr int kSyntheticContourListCount = 37;
constexpr int kSyntheticContourCandidateCount = 8;

// Frontal (x, y) of inner landmarks 37..116 (entry i is landmark 37 + i), cm.
std::array<Eigen::Vector2d, kSyntheticInnerLandmarkCount> inner_landmark_targets();

// The inner landmarks on the grid, in the same order.
std::vector<SurfacePoint> fixed_landmark_bindings(const SurfaceGrid& grid);

// Image direction (degrees, 0 toward +x, 90 up) in which contour list `list` leaves the face:
// lists 0..17 run down the -x side from the temple, lists 18..36 down the +x side, the last one
// reaching the middle of the chin.
double contour_direction_degrees(int list);

// Angle around the head from the front of contour candidate `candidate`: 122 degrees (behind the
// frontal outline, where the outline lies when that side turns toward the camera) for the first,
// down to 46 degrees (where it lies when that side turns away) for the last.
double contour_candidate_angle_degrees(int candidate);

// The 37 candidate lists on the grid.
std::vector<ContourCandidates> contour_candidate_lists(const SurfaceGrid& grid);

}  // namespace facefit::tools
