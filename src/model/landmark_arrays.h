#pragma once

#include <array>

#include <Eigen/Core>

#include "model/landmark_layout.h"
#include "model/surface_point.h"

namespace facefit {

// Per-landmark values in fitter order (landmark_layout.h).
using LandmarkVector = Eigen::Matrix<float, kLandmarkCount, 1>;
using ObservedLandmarks = Eigen::Matrix<float, 2, kLandmarkCount>;  // pixels, column per landmark
using LandmarkBindings = std::array<SurfacePoint, kLandmarkCount>;
using ContourBindings = std::array<SurfacePoint, kContourLandmarkCount>;
using LandmarkPositions = std::array<Eigen::Vector3f, kLandmarkCount>;  // model space

}  // namespace facefit
