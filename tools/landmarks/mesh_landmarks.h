#pragma once

#include <array>
#include <map>
#include <stdexcept>
#include <vector>

#include <Eigen/Core>

#include "landmarks/ibug68_constructions.h"
#include "model/face_model.h"
#include "model/surface_point.h"

// The mesh side of the ibug constructions: the fitter's landmark bindings and outline candidate
// lists built on a mesh from the vertices that the ibug points map to.
namespace facefit::tools {

// A mesh and where the ibug points sit on it. `shape` is 3V (vertex k at 3k..3k+2), in the
// model's units, +y up, the face looking along +z, the subject's right at -x. The outline
// vertices trace each side's frontal outline from the temple down to the chin (for the SFM, eos's
// sfm_model_contours.json).
struct IbugMesh {
  Eigen::VectorXf shape;
  std::vector<Triangle> triangles;
  // ibug point number (1..68) -> the vertex the mapping file names: the feature of the mesh (the
  // lid, the lip, the nose base) the point marks.
  std::map<int, int> ibug_vertices;
  std::vector<int> right_outline;
  std::vector<int> left_outline;
  // Where a detector puts a mapped point, for the points it puts off their vertex (calibrated
  // with ibug_points_moved_by): ibug point -> a point of the surface near the vertex. Barycentric,
  // so it moves with the mesh: a mesh of another face keeps the points found on the mean face.
  std::map<int, SurfacePoint> moved_ibug_points;
};

// Where ibug point `point` lies on the mesh: its moved surface point, else its vertex. Throws
// std::invalid_argument naming the point when it has no vertex.
SurfacePoint ibug_surface_point(const IbugMesh& mesh, int point);
Eigen::Vector3d ibug_point_position(const IbugMesh& mesh, int point);

// A mesh the outline bands cannot be built on, whatever the landmark files say: no triangle at a
// band's height, or a triangle far longer than the candidate spacing (or of no finite length).
class DamagedMesh : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Spacing of the outline candidates along a band, as a fraction of the height from the outer eye
// corners to the chin, so it does not depend on the model's units: 1/57 is 2 mm on the SFM, which
// keeps a candidate within a small fraction of a pixel of the silhouette of a 300-px face (next
// to the silhouette the band runs along the line of sight, so a step along it barely moves the
// image).
constexpr double kBandSpacingPerFaceHeight = 1.0 / 57.0;

// The default candidate spacing of `mesh`, model units.
double default_band_spacing(const IbugMesh& mesh);

// Position of a barycentric point on `shape`.
Eigen::Vector3d surface_point_position(const Eigen::VectorXf& shape, const SurfacePoint& point);

// The point of the mesh nearest to `target`, as a barycentric point of its triangle.
SurfacePoint nearest_surface_point(const Eigen::VectorXf& shape,
                                   const std::vector<Triangle>& triangles,
                                   const Eigen::Vector3d& target);

// The point of the mesh straight in front of or behind `target` along z (the frontal line of
// sight), the front-most one; the nearest surface point when no triangle lies on that line.
// Lifting along the line of sight keeps a point's frontal image where it is.
SurfacePoint surface_point_in_line_of_sight(const Eigen::VectorXf& shape,
                                            const std::vector<Triangle>& triangles,
                                            const Eigen::Vector3d& target);

// The affine combination of mapped vertices a rule names (ibug_point and combination rules).
// Throws std::invalid_argument naming the ibug point when one has no vertex.
Eigen::Vector3d construction_position(const IbugMesh& mesh,
                                      const LandmarkConstruction& construction);

// Height of the outline band at `fraction` of the side's frontal outline, by length in the
// frontal (x, y) plane: 0 at the height of the outer eye corners (ibug 37, 46), 1 at the chin, the
// point midway between the two sides' last outline vertices. The jaw points of a detection are
// spread evenly along the outline in the same way, so the image side's jaw interpolation at the
// same fraction finds the same point. Throws std::invalid_argument when the side has fewer than
// two outline vertices or none below the eye corners.
double outline_band_height(const IbugMesh& mesh, OutlineSide side, double fraction);

// The candidates of one outline band: the points where the horizontal plane at the band's height
// cuts the mesh on `side`, every `spacing` model units or closer (0: default_band_spacing),
// from the back of the mesh to the
// front, leaving out the middle of the face (closer to the midline than 0.3 of the band's frontal
// half-width, where the nose would otherwise take the outline under a turn). Under any head turn,
// the candidate that projects farthest out on its side is the silhouette of that band.
ContourCandidates outline_band(const IbugMesh& mesh, OutlineSide side, double fraction,
                               double spacing = 0.0);

// The 80 fixed bindings (landmarks 37..116 in order): mapped vertices as themselves, combinations
// lifted onto the surface along the line of sight.
std::vector<SurfacePoint> ibug_fixed_bindings(const IbugMesh& mesh);

// The 37 outline candidate lists, one band per outline landmark.
std::vector<ContourCandidates> ibug_outline_candidates(const IbugMesh& mesh, double spacing = 0.0);

}  // namespace facefit::tools
