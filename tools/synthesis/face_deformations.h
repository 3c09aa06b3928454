#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "synthesis/face_surface.h"

// The synthetic face model's two bases, evaluated at the mesh vertices. Rows 3k, 3k+1, 3k+2 of a
// column are the x, y, z displacement of vertex k per unit of the coefficient, cm.
namespace facefit::tools {

constexpr int kSyntheticIdentityCount = 100;
constexpr int kSyntheticExpressionCount = 48;

// 100 smooth identity modes from the seed. Mode j is a sum of three broad bumps in 3D (radius
// 7.5 cm for the first mode shrinking to 3 cm for the last), each pushing its patch of the head in
// a random direction, scaled so that its largest displacement is about 1 / sqrt(1 + j / 4) cm: 1 cm
// for the first mode, 0.5 cm by mode 12, 0.2 cm for the last.
Eigen::MatrixXf make_identity_basis(const std::vector<SurfaceSample>& samples, std::uint32_t seed);

// The 48 expression shapes, in SyntheticExpression order (synthetic_face_model.h). They do not
// depend on the seed.
Eigen::MatrixXf make_expression_basis(const std::vector<SurfaceSample>& samples);

}  // namespace facefit::tools
