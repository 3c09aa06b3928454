#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>

#include "expressions/mesh_symmetry.h"
#include "landmarks/mesh_landmarks.h"

// 48 localised, named expressions for a face mesh in millimetres, built from where the ibug
// points lie on it and mirrored with its vertex symmetry, so that left and right are exact mirror
// images. They are named after the 52 blend shapes that ARKit and MediaPipe's face landmarker
// output (and VRM, Unity and Unreal rigs read) wherever the motion is the same; docs/expressions.md
// lists them, says which of the 52 are left out and why, and shows each.
namespace facefit::tools {

struct LocalizedExpression {
  const char* name;
  // The expression this one is the mirror image of ("eyeBlinkLeft" for "eyeBlinkRight"), or null
  // for one that is its own mirror image (jawOpen) or the left one of a pair.
  const char* mirror_of;
};

// The 48 in column order (alphabetical, as MediaPipe lists its blend shapes).
const std::vector<LocalizedExpression>& localized_expression_table();

struct LocalizedExpressions {
  Eigen::MatrixXf basis;  // 3V x 48, column j the displacement of expression j at coefficient 1
  std::vector<std::string> names;
};

// The expressions of `mesh` (its shape in millimetres: +y up, the face along +z, the subject's
// left at +x; lips cut apart) with the mirror map of its vertices. Coefficient 1 is each motion's
// full natural extent (the eye closed, the jaw open 35 mm at the lips). The shapes are built on
// the symmetric mesh halfway between the mesh and its reflection; a right-side shape is the
// reflection of its left-side shape, and a shape of the whole face is its own reflection, both
// bit for bit. Throws std::invalid_argument naming the problem: a mesh whose eye corners are not
// 60..130 units apart (not a face in millimetres), an ibug point the shapes are measured from
// that has no vertex, a mirror map of another size, lips that are not cut apart.
LocalizedExpressions make_localized_expressions(const IbugMesh& mesh, const VertexMirror& mirror);

}  // namespace facefit::tools
