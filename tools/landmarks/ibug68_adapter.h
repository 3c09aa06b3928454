#pragma once

#include <array>

#include <Eigen/Core>

#include "facefit.h"
#include "landmarks/ibug68_constructions.h"
#include "model/landmark_layout.h"

// From the 68 points of a detector that follows the ibug layout to the 122 frame points the fit
// reads, by the rules of ibug68_constructions.
namespace facefit::tools {

// Image points in ibug order: entry k is ibug point k + 1.
using Ibug68Points = std::array<Eigen::Vector2f, kIbugPointCount>;
using FramePoints = std::array<Eigen::Vector2f, kFramePointCount>;

// The 117 landmarks' image points, each the affine combination its rule names (in double, rounded
// to float), in landmark order.
std::array<Eigen::Vector2f, kLandmarkCount> landmarks_from_ibug68(const Ibug68Points& points);

// The 122 frame points: the landmarks at their frame points, (0, 0) at the points the fit does not
// read (zero rather than NaN, so a frame written as JSON stays valid).
FramePoints frame_points_from_ibug68(const Ibug68Points& points);

// Writes frame_points_from_ibug68 into frame.points; the intrinsics and outputs are left alone.
void set_frame_points_from_ibug68(const Ibug68Points& points, FitFrame& frame);

}  // namespace facefit::tools
