#pragma once

#include <string>

#include <Eigen/Core>

#include "model/face_model.h"

namespace facefit::tools {

// The mesh (a 3V vector in the model's vertex order, such as face_mesh's) with the model's
// triangles as Wavefront OBJ text: a comment header, V "v x y z" lines in model space, then T
// "f a b c" lines with 1-based vertex indices. Coordinates carry 9 significant digits, enough
// to read every float back exactly. Throws std::invalid_argument for a triangle whose vertex is
// not in the mesh.
std::string wavefront_obj(const FaceModel& model, const Eigen::VectorXf& mesh);

}  // namespace facefit::tools
