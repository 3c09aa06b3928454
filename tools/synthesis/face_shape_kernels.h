#pragma once

#include <algorithm>

// Smooth, compactly supported weights from which the facial relief and the expression shapes are
// built. Polynomials only, so they evaluate identically on every platform.
namespace facefit::tools {

// 0 at edge0, 1 at edge1 (edge1 < edge0 reverses the direction), with zero slope at both ends.
inline double smoothstep(double edge0, double edge1, double value) {
  const double t = std::clamp((value - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// An axis-aligned ellipse of the frontal (x, y) plane, cm.
struct FaceRegion {
  double centre_x;
  double centre_y;
  double radius_x;
  double radius_y;
};

// (1 - q)^3 with q the squared elliptical distance from the centre: 1 at the centre, 0 from the
// ellipse outward, with continuous first and second derivatives across it.
inline double bump(double x, double y, const FaceRegion& region) {
  const double dx = (x - region.centre_x) / region.radius_x;
  const double dy = (y - region.centre_y) / region.radius_y;
  const double q = dx * dx + dy * dy;
  if (q >= 1.0) {
    return 0.0;
  }
  const double falloff = 1.0 - q;
  return falloff * falloff * falloff;
}

// The region and its mirror image across x = 0 (region.centre_x is the +x side's).
inline double mirrored_bump(double x, double y, const FaceRegion& region) {
  FaceRegion mirrored = region;
  mirrored.centre_x = -region.centre_x;
  return bump(x, y, region) + bump(x, y, mirrored);
}

}  // namespace facefit::tools
