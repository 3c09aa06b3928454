#pragma once

#include <Eigen/Core>

#include "model/covered_mesh.h"
#include "model/landmark_arrays.h"
#include "model/surface_point.h"

namespace facefit {

// Position in model space of a binding (model vertex indices) on the current mesh:
// (u·V[i0] + v·V[i1]) + h·V[i2] per coordinate in float, with h = (1 − u) − v formed in double
// so that u = 1, v = 0 gives exactly 0 and the point lands exactly on a vertex.
Eigen::Vector3f evaluate_surface_point(const CurrentMesh& mesh, const SurfacePoint& point);

// The positions of all 117 bound landmarks, in landmark order.
LandmarkPositions landmark_positions(const CurrentMesh& mesh, const LandmarkBindings& bindings);

}  // namespace facefit
