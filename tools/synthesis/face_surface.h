#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "model/face_model.h"
#include "model/surface_point.h"

// The head-shaped surface under the synthetic face model, and its triangulated grid.
//
// The surface is parametrised over the square [-1, 1]^2 (s toward the model's +x, t up). The
// square is mapped to directions on the unit sphere by a stereographic projection centred on the
// front of the face, whose edge midpoints lie 130 degrees from the front: the mesh covers the face
// and wraps around the sides, the top and the underside of the jaw well past the silhouette that a
// head turned by 35 degrees shows. A direction n is placed on an ellipsoid with a tapering jaw and
// a forward chin, and the facial relief (brow ridge, eye sockets, nose, cheekbones, lips, chin) is
// added along z on the front.
//
// Only +, -, *, / and sqrt are used here, so the surface is the same on every platform.
namespace facefit::tools {

// A point of the parameter square.
struct SurfaceParameter {
  double s;
  double t;
};

struct SurfaceSample {
  Eigen::Vector3d base;      // on the ellipsoid with jaw and chin, before the facial relief
  Eigen::Vector3d position;  // with the relief: the mean face
  double front_weight;       // 1 on the face, falling to 0 at the sides; gates face-local shapes
};

SurfaceSample sample_surface(SurfaceParameter parameter);

// The parameter of the point of the face's front whose frontal (x, y) is given. Throws
// std::logic_error when (x, y) lies outside the face.
SurfaceParameter frontal_parameter(double x, double y);

// The parameter of the point on the meridian that leaves the front of the face in image direction
// `direction_degrees` (0 toward +x, 90 up), `angle_from_front_degrees` around the head from the
// front (90 is the outline of a frontal view), up to 125.
SurfaceParameter meridian_parameter(double direction_degrees, double angle_from_front_degrees);

// The parameter of the point at `latitude_degrees` above the horizontal through the front of the
// face and `azimuth_degrees` around the vertical axis from the front (positive toward +x): a
// horizontal circle of the head as latitude is held and azimuth varies.
SurfaceParameter latitude_parameter(double latitude_degrees, double azimuth_degrees);

// A grid of exactly the requested number of vertices over the parameter square: rows of equal t,
// packed densely across the eyes and lips, the first rows one vertex longer when the count does
// not divide evenly, and each strip between two rows triangulated by advancing along whichever
// row's next vertex comes first in s.
// Triangles are counter-clockwise seen from outside the head.
class SurfaceGrid {
 public:
  explicit SurfaceGrid(std::int32_t vertex_count);

  std::int32_t vertex_count() const { return static_cast<std::int32_t>(parameters_.size()); }
  SurfaceParameter parameter(std::int32_t vertex) const { return parameters_[vertex]; }
  const std::vector<Triangle>& triangles() const { return triangles_; }

  // The point of the mesh at `parameter` as a binding on the grid triangle that contains it.
  // u and v are non-negative floats with u + v <= 1 exactly.
  SurfacePoint locate(SurfaceParameter parameter) const;

 private:
  void add_row(double t, std::int32_t length);
  void triangulate_strip(std::int32_t lower_row);

  std::vector<double> row_heights_;                 // t of each row, increasing
  std::vector<std::int32_t> row_first_vertex_;      // one past the last row at the end
  std::vector<std::int32_t> strip_first_triangle_;  // one past the last strip at the end
  std::vector<SurfaceParameter> parameters_;
  std::vector<Triangle> triangles_;
};

}  // namespace facefit::tools
