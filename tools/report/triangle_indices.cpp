/*
 * Scans the triangles for corners outside the mesh and puts the count and the first offender into
 * a message.
 */
#include "report/triangle_indices.h"

#include <cstddef>

namespace facefit::tools {

std::optional<std::string> triangle_index_problem(const FaceModel& model) {
  const std::int32_t vertex_count = model.vertex_count();
  std::size_t outside = 0;
  std::size_t first = 0;
  for (std::size_t index = 0; index < model.triangles.size(); ++index) {
    for (const std::int32_t corner : model.triangles[index]) {
      if (corner < 0 || corner >= vertex_count) {
        // Has to run before the increment: outside is 0 only at the first bad triangle.
        first = outside == 0 ? index : first;
        ++outside;
        // Counts triangles, not corners: with 1200 vertices, (5, -1, 70000) adds 1.
        break;
      }
    }
  }
  if (outside == 0) {
    return std::nullopt;
  }
  const Triangle& triangle = model.triangles[first];
  return std::to_string(outside) + " of " + std::to_string(model.triangles.size()) +
         " triangles have a vertex index outside 0.." + std::to_string(vertex_count - 1) +
         " (the first, triangle " + std::to_string(first) + ": " + std::to_string(triangle[0]) +
         ", " + std::to_string(triangle[1]) + ", " + std::to_string(triangle[2]) + ")";
}

}  // namespace facefit::tools
