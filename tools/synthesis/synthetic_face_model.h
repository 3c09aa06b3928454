#pragma once

#include <cstdint>

#include "model/face_model.h"

// A face-like morphable model generated from a seed: the demo's built-in model and the source of
// test fixtures and benchmark models.
//
// Units and axes. Centimetres. x points toward the subject's left (the viewer's right in a frontal
// image), y up, z out of the face toward the viewer; the origin is near the centre of the head, so
// the forehead is about 9.6 cm in front of it and the nose tip about 11.6 cm. The library's camera
// looks along +Z with image y growing downwards, so a frontal view of this model has the pose
// rotation diag(1, -1, -1) and translation (0, 0, distance).
//
// Mesh. A triangulated grid of exactly the requested vertex count over a head-shaped surface that
// covers the face and wraps around the sides, the crown and under the jaw to 130 degrees from the
// front, so the outline of a head turned by up to 35 degrees (and tilted by 20) stays on the mesh.
// The vertices are densest on the eyes, nose and mouth.
//
// Identity basis. 100 smooth deformations of decreasing size: coefficient 1 is one standard
// deviation and moves the mesh by up to 0.8 cm for the first mode, 0.3 cm by mode 12 and
// 0.05 cm for the last, so a face drawn at unit variance differs from the mean by about a
// centimetre. Drawn from the seed.
//
// Expression basis. The 48 localised shapes of SyntheticExpression, meant for coefficients in
// [0, 1]; at 1 their largest displacement is 0.25 to 1.5 cm. They do not depend on the seed.
//
// Inner landmarks: fixed_bindings[0..79], each a barycentric point in a mesh triangle, in the
// order and with the facial features of the landmark layout (src/model/landmark_layout.h for the
// numbers, docs/landmarks.md for the table); the layout test checks the synthetic face against
// the layout's geometric rules.
//
// Contour candidates. 37 lists: 0..17 down the -x side of the outline from the temple (25 degrees
// above the horizontal through the front) to the chin (55 degrees below), 18..36 down the +x
// side. Each list holds 8 points on one horizontal circle of the head, from 122 degrees around
// from the front (behind the frontal outline) inward to 46 degrees, so the point farthest out in
// the image moves along the list as the head turns.
//
// Generation uses only IEEE basic arithmetic, square roots and std::mt19937's bits, so the same
// options give the same bytes on every platform.
namespace facefit::tools {

constexpr std::int32_t kMinSyntheticVertexCount = 200;
constexpr std::int32_t kMaxSyntheticVertexCount = 200000;

struct SyntheticModelOptions {
  std::int32_t vertex_count = 4000;  // kMinSyntheticVertexCount..kMaxSyntheticVertexCount
  std::uint32_t seed = 1;            // draws the identity basis
  // Fill the blocks the fitter never reads (aux_vertex_matrix, aux_vertex_pairs, aux_mean,
  // aux_basis) with small deterministic values, so files exercise every block of the format.
  bool include_aux_blocks = false;
};

// Expression coefficient indices. Right and left are the subject's: right is the -x side.
enum SyntheticExpression : int {
  kEyeCloseRight = 0,
  kEyeCloseLeft,
  kEyeWideRight,
  kEyeWideLeft,
  kEyeSquintRight,
  kEyeSquintLeft,
  kBrowDownRight,
  kBrowDownLeft,
  kBrowInnerUp,
  kBrowOuterUpRight,
  kBrowOuterUpLeft,
  kJawOpen,
  kJawForward,
  kJawRight,
  kJawLeft,
  kMouthSmileRight,
  kMouthSmileLeft,
  kMouthFrownRight,
  kMouthFrownLeft,
  kMouthDimpleRight,
  kMouthDimpleLeft,
  kMouthStretchRight,
  kMouthStretchLeft,
  kMouthPucker,
  kMouthFunnel,
  kMouthShiftRight,
  kMouthShiftLeft,
  kMouthRollUpper,
  kMouthRollLower,
  kMouthShrugUpper,
  kMouthShrugLower,
  kMouthPressRight,
  kMouthPressLeft,
  kUpperLipUpRight,
  kUpperLipUpLeft,
  kLowerLipDownRight,
  kLowerLipDownLeft,
  kCheekPuff,
  kCheekSquintRight,
  kCheekSquintLeft,
  kNoseSneerRight,
  kNoseSneerLeft,
  kEyesLookRight,
  kEyesLookLeft,
  kEyesLookUp,
  kEyesLookDown,
  kLipsApart,
  kNostrilFlare,
  kSyntheticExpressionEnd
};
static_assert(kSyntheticExpressionEnd == 48, "the fitter's 48 expression coefficients");

// Throws std::invalid_argument when the vertex count is outside the supported range.
FaceModel make_synthetic_face_model(const SyntheticModelOptions& options = {});

}  // namespace facefit::tools
