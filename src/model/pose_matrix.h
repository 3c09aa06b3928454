#pragma once

#include <Eigen/Core>

namespace facefit {

// [R t; 0 0 0 1], column-major, mapping model space to camera space.
using PoseMatrix = Eigen::Matrix4f;

}  // namespace facefit
