/*
 * Builds a small synthetic face in memory, with the landmark mapping and contour texts that go
 * with it. All three builders number vertices through grid_vertex, so the indices in the texts
 * refer to the mesh that grid_model makes.
 */
#include "eos_import/eos_grid_model.h"

#include "landmarks/ibug68_constructions.h"

namespace facefit::tools::eos {

MorphableModel grid_model(std::uint32_t version) {
  MorphableModel model;
  model.version = version;
  const int vertices = kGridSize * kGridSize;
  model.shape_model.mean.resize(3 * vertices);
  for (int row = 0; row < kGridSize; ++row) {
    for (int col = 0; col < kGridSize; ++col) {
      // The float factor comes first, so the division isn't an integer one; x runs from -75 to 75,
      // y from 90 down to -90, and z falls from 0 at the centre to -38.7 at the corners.
      const float x = -75.0f + 150.0f * col / (kGridSize - 1);
      const float y = 90.0f - 180.0f * row / (kGridSize - 1);
      const float z = -0.004f * (x * x) - 0.002f * (y * y);
      model.shape_model.mean.segment<3>(3 * grid_vertex(row, col)) << x, y, z;
      // The last row and column start no cell, as their neighbours would lie outside the grid.
      if (row + 1 < kGridSize && col + 1 < kGridSize) {
        const int v = grid_vertex(row, col);
        model.shape_model.triangles.push_back({v, v + 1, v + kGridSize});
        model.shape_model.triangles.push_back({v + 1, v + kGridSize + 1, v + kGridSize});
      }
    }
  }
  model.shape_model.orthonormal_basis = Eigen::MatrixXf::Zero(3 * vertices, 3);
  // Column j moves only the z of vertex j, which keeps the columns orthonormal.
  for (int j = 0; j < 3; ++j) {
    model.shape_model.orthonormal_basis(3 * j + 2, j) = 1.0f;
  }
  model.shape_model.eigenvalues.resize(3);
  model.shape_model.eigenvalues << 16.0f, 4.0f, 1.0f;
  model.texture_coordinates.assign(vertices, {0.5, 0.5});
  return model;
}

std::string grid_mapping(int vertex_of_first_point) {
  std::string text = "[landmark_mappings]\n";
  bool first = true;
  for (const int point : ibug_points_needing_vertices()) {
    // The modulo keeps the index inside the grid.
    int vertex = (point * 7) % (kGridSize * kGridSize);
    if (point == 37 || point == 46)
      vertex = grid_vertex(3, point == 37 ? 2 : kGridSize - 3);
    if (point == kIbugChinPoint)
      vertex = grid_vertex(kGridSize - 1, kGridSize / 2);
    // Applied last, so it overrides the choices above; a negative argument changes nothing.
    if (first && vertex_of_first_point >= 0)
      vertex = vertex_of_first_point;
    first = false;
    text += std::to_string(point) + " = " + std::to_string(vertex) + "\n";
  }
  return text;
}

std::string grid_contours() {
  std::string right;
  std::string left;
  const int outline[][2] = {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 1}, {9, 2}, {10, 4}};
  for (const auto& [row, col] : outline) {
    right += (right.empty() ? "" : ", ") + std::to_string(grid_vertex(row, col));
    // Mirrors the column: 1 on the right becomes kGridSize - 2 here.
    left += (left.empty() ? "" : ", ") + std::to_string(grid_vertex(row, kGridSize - 1 - col));
  }
  return R"({"model_contour": {"right_contour": [)" + right + R"(], "left_contour": [)" + left +
         "]}}";
}

}  // namespace facefit::tools::eos
