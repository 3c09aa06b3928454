#pragma once

#include <cstdint>
#include <vector>

namespace facefit {

// A point on the mesh in barycentric form: u·P[i0] + v·P[i1] + (1 − u − v)·P[i2].
// The layout (20 bytes, no padding) is also the model file's record layout.
struct SurfacePoint {
  float u;
  float v;
  std::int32_t i0;
  std::int32_t i1;
  std::int32_t i2;
};
static_assert(sizeof(SurfacePoint) == 20, "SurfacePoint is read from the file as 20 bytes");

inline bool operator==(const SurfacePoint& a, const SurfacePoint& b) {
  return a.u == b.u && a.v == b.v && a.i0 == b.i0 && a.i1 == b.i1 && a.i2 == b.i2;
}

// The ordered points among which one face-outline landmark is bound.
using ContourCandidates = std::vector<SurfacePoint>;

}  // namespace facefit
