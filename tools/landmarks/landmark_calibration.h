#pragma once

#include <map>
#include <vector>

#include <Eigen/Core>

#include "landmarks/ibug68_adapter.h"
#include "landmarks/mesh_landmarks.h"
#include "model/camera.h"
#include "model/pose_matrix.h"

// A detector's own convention for the ibug points, on a mesh. The vertices a mapping file gives
// the ibug points are someone's choice on the mesh; a detector trained on other annotations puts
// some points a few millimetres away on a real face (the inner lips nearer the middle of the
// mouth, the nose tip lower). The calibration moves each mapped point by a frontal offset on the
// mean face, measured from fits of real faces, and both sides of the landmark constructions then
// start from the moved points.
namespace facefit::tools {

// ibug point -> its offset from the vertex the mapping gives it, in the mean face's frontal plane
// (x toward the subject's left, y up), model units.
using IbugOffsets = std::map<int, Eigen::Vector2d>;

// The surface points of the offset points on `mesh` (its shape the mean face, its ibug_vertices
// the mapping): each the point of the surface straight in front of its vertex moved by the offset
// (surface_point_in_line_of_sight), searched only among the triangles around the vertex, reached
// across shared edges within twice the offset's length, so that a point stays on the feature its
// vertex marks (an inner-lip point on its own lip: the lips are cut apart). Where no triangle of
// that patch lies in front of the moved place (an inner-lip point moved past its lip's edge),
// the point is the patch's point whose frontal image lies nearest it, on the feature's edge.
// Throws std::invalid_argument naming a point without a vertex or an offset that is not finite.
std::map<int, SurfacePoint> ibug_points_moved_by(const IbugMesh& mesh, const IbugOffsets& offsets);

// The frontal offsets the moved points of `mesh` have from their vertices: the offsets they were
// moved by, or less where one pointed past the edge of its feature.
IbugOffsets offsets_on_the_mesh(const IbugMesh& mesh);

// One face fitted with the model: the fit's pose and mesh, its camera, and the detector's points.
struct CalibrationFace {
  PoseMatrix pose = PoseMatrix::Identity();
  CameraIntrinsics camera{0.0f, 0.0f, 0.0f, 0.0f};
  Eigen::VectorXf mesh;   // the fitted mesh, 3V, model space
  Ibug68Points detected;  // image pixels
};

// For each of `points`, the frontal offset on the mean face that best moves the point, where
// `mesh` places it, onto the detected points of the faces: the least-squares d over the faces f
// of |J_f d - r_f|² / s_f², with r_f the detected point minus the model's point on the fitted
// mesh as the fit projects it, J_f the image motion per unit of frontal motion of the point under
// the fitted pose and camera, and s_f the face's size in pixels (the side of the square of the
// area of the box around the detected points), so that every face counts alike whatever its size.
// The offsets are relative to where `mesh` puts the points: a calibration adds them to the
// offsets it fitted with, and refits. Throws std::invalid_argument when there is no face.
IbugOffsets measured_ibug_offsets(const IbugMesh& mesh, const std::vector<CalibrationFace>& faces,
                                  const std::vector<int>& points);

// The part of the offsets a detector's convention can be, which a calibration keeps of what it
// measured:
// - nothing a change of the head's pose explains: the least-squares frontal motion of the offset
//   points under a small turn about each axis, a shift and a change of size (distance), which
//   the fit takes up in its pose, is taken out;
// - mirror images on the two sides: each point's offset is the mean of its own and its mirror
//   point's reflected (x negated), a point on the midline moves only up or down. A detector's
//   convention is the same on both sides of a face; what differs between the sides of a few
//   faces is how they happen to be turned;
// - the points across each eye's and the mouth's opening (ibug_opening_pairs: the lids' and the
//   inner lips' points) move only along it, not up or down: up or down is the opening, which the
//   eye and mouth expressions measure (a blink, a squint, an open jaw), and the faces of a
//   calibration do not have a neutral expression on average (they squint, smile, speak);
// - the mouth corners (kIbugMouthCorners) not moved: where they lie is the mouth's width and the
//   lift of its corners, which the smile, the stretch, the pucker and the frown measure, and
//   photographed faces smile on average (moved, the corners took a quarter of a smile into the
//   neutral face, and every smile came out that much weaker).
// A point whose mirror point has no offset keeps its own.
IbugOffsets convention_offsets(const IbugMesh& mesh, const IbugOffsets& offsets);

}  // namespace facefit::tools
