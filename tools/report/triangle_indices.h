#pragma once

#include <optional>
#include <string>

#include "model/face_model.h"

namespace facefit::tools {

// The fit never reads a model's triangles, so the loader and the fitter's contract let any index
// through; the picture and the mesh file do read them. nullopt when every corner of every triangle
// is a vertex of the mesh (0..V-1), otherwise how many triangles are not and the first of them:
// "3 of 2400 triangles have a vertex index outside 0..1199 (the first, triangle 17: 5, 9, 70000)".
std::optional<std::string> triangle_index_problem(const FaceModel& model);

}  // namespace facefit::tools
