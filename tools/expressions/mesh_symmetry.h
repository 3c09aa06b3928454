#pragma once

#include <vector>

#include <Eigen/Core>

#include "model/face_model.h"

// Left and right of a face mesh: which vertex each vertex becomes when the face is reflected in
// its midplane (x = 0, the subject's right at -x), and what that reflection does to shapes and to
// displacements.
namespace facefit::tools {

// mirror[k] is the vertex that vertex k becomes under the reflection; mirror[mirror[k]] == k, and
// a vertex on the midplane is its own mirror.
using VertexMirror = std::vector<int>;

// The mirror of every vertex of a mesh whose first reference_mirror.size() vertices are those of
// the reference mesh the pairs were made for (eos's multi-resolution models keep the reference
// mesh's vertices first and add the vertices of each refinement after them). A vertex beyond the
// reference is known by the reference vertices it shares an edge with, and its mirror is the
// vertex that shares edges with their mirrors. Throws std::invalid_argument when the pairs do not
// fit the mesh: more pairs than vertices, a pair that is not mutual, an added vertex that touches
// no reference vertex or has no such counterpart, or a triangle whose mirror image is not a
// triangle of the mesh.
VertexMirror extend_mirror_to_mesh(const std::vector<int>& reference_mirror,
                                   const std::vector<Triangle>& triangles, int vertex_count);

// The shape halfway between `shape` (3V) and its reflection: exactly symmetric, every midplane
// vertex at x = 0 exactly. Features measured on it are the same on both sides.
Eigen::VectorXf symmetrised_shape(const Eigen::VectorXf& shape, const VertexMirror& mirror);

// The reflection of a displacement field (3V): vertex k moves as its mirror moved, with x negated.
// Negation is exact, so a field and its reflection are mirror images bit for bit.
Eigen::VectorXf reflected_displacement(const Eigen::VectorXf& displacement,
                                       const VertexMirror& mirror);

// The symmetric part of a displacement field, (d + reflected d) / 2: its own reflection bit for
// bit (float addition commutes).
Eigen::VectorXf symmetrised_displacement(const Eigen::VectorXf& displacement,
                                         const VertexMirror& mirror);

}  // namespace facefit::tools
