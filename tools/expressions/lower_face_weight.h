#pragma once

#include <vector>

#include <Eigen/Core>

#include "model/face_model.h"

// How much of the jaw's motion each vertex of a face mesh follows.
namespace facefit::tools {

// The mouth of a mesh whose lips are cut apart: the border loop between the lips, split at the
// mouth corners into the upper lip's vertices and the lower lip's.
struct MouthSlit {
  std::vector<int> upper_lip;
  std::vector<int> lower_lip;
  int right_corner = -1;  // the loop's vertex at the smallest x
  int left_corner = -1;
};

// The border loop of the mesh that holds both `upper_lip_vertex` and `lower_lip_vertex` (two
// vertices of the inner lips, such as the ones ibug 63 and 67 map to), split at its extreme-x
// vertices. Throws std::invalid_argument when the two vertices are not on one border loop, which
// means the mesh's lips are not cut apart.
MouthSlit find_mouth_slit(const Eigen::VectorXf& shape, const std::vector<Triangle>& triangles,
                          int upper_lip_vertex, int lower_lip_vertex);

// The share of the jaw's motion per vertex, from 0 (still) to 1 (moving with the jaw): 1 on the
// lower lip's border and along the mesh's lower border below the mouth corners (the jaw line and
// the chin), 0 on the upper lip's border and everywhere from the nose base (`nose_base_height`,
// model y) up, and in between the smoothest field that meets them (harmonic over the mesh, with
// cotangent weights), so it changes at once across the lips and gradually over the cheeks.
Eigen::VectorXd lower_face_weight(const Eigen::VectorXf& shape,
                                  const std::vector<Triangle>& triangles, const MouthSlit& slit,
                                  double nose_base_height, double mouth_corner_height);

}  // namespace facefit::tools
