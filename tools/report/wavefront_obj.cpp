/*
 * Turns a model's triangles and a matching vertex vector into OBJ text, built in one string. Both
 * checks run before any text is made, so bad input throws instead of giving a partial mesh.
 */
#include "report/wavefront_obj.h"

#include <cstdio>
#include <stdexcept>

#include "report/triangle_indices.h"

namespace facefit::tools {

std::string wavefront_obj(const FaceModel& model, const Eigen::VectorXf& mesh) {
  // The vertex loop reads three floats per model vertex, so a shorter mesh would be read past its
  // end.
  if (mesh.size() != model.mean_shape.size()) {
    throw std::invalid_argument("the mesh does not have the model's vertex count");
  }
  if (const auto problem = triangle_index_problem(model)) {
    throw std::invalid_argument("cannot write the mesh: " + *problem);
  }
  std::string text;
  text += "# facefit face mesh in model space: mean shape + identity and expression bases times\n";
  text += "# the coefficients; the fitted pose maps it to camera space.\n";
  text += "# " + std::to_string(model.vertex_count()) + " vertices, " +
          std::to_string(model.triangles.size()) + " triangles\n";
  char line[128];
  for (Eigen::Index vertex = 0; vertex < model.vertex_count(); ++vertex) {
    std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", mesh[3 * vertex], mesh[3 * vertex + 1],
                  mesh[3 * vertex + 2]);
    text += line;
  }
  // Adding 1LL also widens each index to the type %lld expects; (0, 1, 2) becomes "f 1 2 3".
  for (const Triangle& triangle : model.triangles) {
    // OBJ counts vertices from 1.
    std::snprintf(line, sizeof line, "f %lld %lld %lld\n", triangle[0] + 1LL, triangle[1] + 1LL,
                  triangle[2] + 1LL);
    text += line;
  }
  return text;
}

}  // namespace facefit::tools
