/*
 * Builds a face model by sampling a head surface at the grid's vertices and deriving blocks from
 * those samples. The grid fixes the vertex numbering; the samples follow it, and the mean shape
 * and auxiliary blocks are filled in the same order, so an index means the same vertex in each.
 * Triangles, landmark bindings and contour candidates come from the grid alone. The seed reaches
 * only the identity basis.
 */
#include "synthesis/synthetic_face_model.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "synthesis/face_deformations.h"
#include "synthesis/face_landmarks.h"
#include "synthesis/face_surface.h"

namespace facefit::tools {
namespace {

// Both limits are themselves accepted. This has to run before the grid is built, so that an
// unsupported count never reaches it.
void check_options(const SyntheticModelOptions& options) {
  if (options.vertex_count < kMinSyntheticVertexCount ||
      options.vertex_count > kMaxSyntheticVertexCount) {
    throw std::invalid_argument(
        "synthetic model vertex count " + std::to_string(options.vertex_count) + " is outside " +
        std::to_string(kMinSyntheticVertexCount) + ".." + std::to_string(kMaxSyntheticVertexCount));
  }
}

// Sample i belongs to grid vertex i, which the later per-vertex loops rely on.
std::vector<SurfaceSample> sample_grid(const SurfaceGrid& grid) {
  std::vector<SurfaceSample> samples;
  samples.reserve(static_cast<std::size_t>(grid.vertex_count()));
  for (std::int32_t vertex = 0; vertex < grid.vertex_count(); ++vertex) {
    samples.push_back(sample_surface(grid.parameter(vertex)));
  }
  return samples;
}

// Flattens one chosen vector of each sample into x, y, z triples: the y of vertex 2 lands at index
// 3 * 2 + 1 = 7. The member pointer lets the full surface and the relief-free base share this
// code.
Eigen::VectorXf stack_positions(const std::vector<SurfaceSample>& samples,
                                Eigen::Vector3d SurfaceSample::*which) {
  Eigen::VectorXf shape(static_cast<Eigen::Index>(3 * samples.size()));
  for (std::size_t vertex = 0; vertex < samples.size(); ++vertex) {
    for (int axis = 0; axis < 3; ++axis) {
      shape[static_cast<Eigen::Index>(3 * vertex + axis)] =
          static_cast<float>((samples[vertex].*which)[axis]);
    }
  }
  return shape;
}

// Placeholder content for the blocks no fitting step reads, small and distinct per vertex:
// texture coordinates in the V x 2 matrix, (front weight, relief height) as the pairs, the face
// without its relief as aux_mean and 1 mm translations along x, y and z as aux_basis.
void add_aux_blocks(const SurfaceGrid& grid, const std::vector<SurfaceSample>& samples,
                    FaceModel& model) {
  const auto vertex_count = static_cast<Eigen::Index>(samples.size());
  model.aux_vertex_matrix.resize(vertex_count, 2);
  model.aux_vertex_pairs.resize(samples.size());
  for (Eigen::Index vertex = 0; vertex < vertex_count; ++vertex) {
    const SurfaceParameter parameter = grid.parameter(static_cast<std::int32_t>(vertex));
    // Maps -1 to 0 and 1 to 1, so s = 0 gives 0.5.
    model.aux_vertex_matrix(vertex, 0) = static_cast<float>(0.5 * (parameter.s + 1.0));
    model.aux_vertex_matrix(vertex, 1) = static_cast<float>(0.5 * (parameter.t + 1.0));
    const SurfaceSample& sample = samples[static_cast<std::size_t>(vertex)];
    model.aux_vertex_pairs[static_cast<std::size_t>(vertex)] = {
        static_cast<float>(sample.front_weight),
        static_cast<float>(sample.position.z() - sample.base.z())};
  }
  model.aux_mean = stack_positions(samples, &SurfaceSample::base);
  model.aux_basis = Eigen::MatrixXf::Zero(3 * vertex_count, 3);
  // Each vertex's three rows get 0.1 on their diagonal, so coefficient 1 in column 1 moves the
  // whole mesh 0.1 cm along y.
  for (Eigen::Index vertex = 0; vertex < vertex_count; ++vertex) {
    for (Eigen::Index axis = 0; axis < 3; ++axis) {
      model.aux_basis(3 * vertex + axis, axis) = 0.1f;
    }
  }
}

}  // namespace

FaceModel make_synthetic_face_model(const SyntheticModelOptions& options) {
  check_options(options);
  const SurfaceGrid grid(options.vertex_count);
  const std::vector<SurfaceSample> samples = sample_grid(grid);
  FaceModel model;
  model.mean_shape = stack_positions(samples, &SurfaceSample::position);
  model.identity_basis = make_identity_basis(samples, options.seed);
  model.expression_basis = make_expression_basis(samples);
  model.triangles = grid.triangles();
  model.fixed_bindings = fixed_landmark_bindings(grid);
  model.contour_candidates = contour_candidate_lists(grid);
  if (options.include_aux_blocks) {
    add_aux_blocks(grid, samples, model);
  }
  return model;
}

}  // namespace facefit::tools
