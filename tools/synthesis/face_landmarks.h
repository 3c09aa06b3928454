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

// Latitude (degrees above the horizontal through the front of the face) of the horizontal circle
// that contour list `list` lies on: lists 0..17 run down the -x side from the temple to the chin,
// lists 18..36 down the +x side.
double contour_latitude_degrees(int list);

// Azimuth around the vertical axis from the front of contour candidate `candidate`: 122 degrees
// (behind the frontal outline, where the outline lies when that side turns toward the camera) for
// the first, down to 46 degrees (where it lies when that side turns away) for the last.
double contour_candidate_angle_degrees(int candidate);

// The 37 candidate lists on the grid.
std::vector<ContourCandidates> contour_candidate_lists(const SurfaceGrid& grid);

}  // namespace facefit::tools
