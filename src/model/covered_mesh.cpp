/*
 * Cuts the face model down to the vertices a fitter keeps and renumbers them. Vertices are first
 * flagged in a per-model-vertex table, then listed in increasing order, and that list picks the
 * rows copied from the mean shape and both bases. Two numberings are in play, model indices and
 * covered indices, and index_of_vertex leads from the first to the second. The mouth vertices form
 * a further subset, numbered within the covered ones.
 */
#include "model/covered_mesh.h"

#include <cassert>

#include "model/landmark_layout.h"

namespace facefit {
namespace {

// Setting flags instead of collecting indices means a vertex shared by several bindings is listed
// once.
void add_vertices_of(const SurfacePoint& point, std::vector<bool>& used) {
  used[point.i0] = true;
  used[point.i1] = true;
  used[point.i2] = true;
}

// Scanning the flags from the front is what makes the list increasing.
std::vector<std::int32_t> used_vertices(const std::vector<bool>& used) {
  std::vector<std::int32_t> vertices;
  for (std::size_t vertex = 0; vertex < used.size(); ++vertex) {
    if (used[vertex]) {
      vertices.push_back(static_cast<std::int32_t>(vertex));
    }
  }
  return vertices;
}

// The vertices whose positions the fit reads: those of the inner landmarks' bindings and of every
// contour candidate, in increasing order.
std::vector<std::int32_t> fitted_vertices(const FaceModel& model) {
  std::vector<bool> used(static_cast<std::size_t>(model.vertex_count()), false);
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    // Fixed bindings are indexed from the first inner landmark, not from landmark 0.
    add_vertices_of(model.fixed_bindings[inner], used);
  }
  for (int list = 0; list < kContourLandmarkCount; ++list) {
    for (const SurfacePoint& candidate : model.contour_candidates[list]) {
      add_vertices_of(candidate, used);
    }
  }
  return used_vertices(used);
}

// The vertices under the bindings of the mouth landmarks, which never change after a reset.
std::vector<std::int32_t> weighted_model_vertices(const FaceModel& model) {
  std::vector<bool> used(static_cast<std::size_t>(model.vertex_count()), false);
  for (int landmark = kMouthLandmarks.first; landmark <= kMouthLandmarks.last; ++landmark) {
    // Landmark numbers count the contour landmarks too, so the offset turns one into an index of
    // the fixed bindings.
    add_vertices_of(model.fixed_bindings[landmark - kFirstInnerLandmark], used);
  }
  return used_vertices(used);
}

std::vector<std::int32_t> all_vertices(const FaceModel& model) {
  std::vector<std::int32_t> vertices(static_cast<std::size_t>(model.vertex_count()));
  for (std::size_t vertex = 0; vertex < vertices.size(); ++vertex) {
    vertices[vertex] = static_cast<std::int32_t>(vertex);
  }
  return vertices;
}

// The three rows (x, y, z) of each listed vertex, in the order listed.
template <typename Dense>
Dense vertex_rows(const Dense& whole, const std::vector<std::int32_t>& vertices) {
  // Vertex v owns rows 3v to 3v+2. If the list is 2, 5, 9, model vertex 5 is entry 1, and its rows
  // 15 to 17 land in rows 3 to 5.
  Dense rows(3 * static_cast<Eigen::Index>(vertices.size()), whole.cols());
  for (std::size_t j = 0; j < vertices.size(); ++j) {
    assert(3 * static_cast<Eigen::Index>(vertices[j]) + 3 <= whole.rows());
    rows.middleRows(3 * static_cast<Eigen::Index>(j), 3) =
        whole.middleRows(3 * static_cast<Eigen::Index>(vertices[j]), 3);
  }
  return rows;
}

}  // namespace

SurfacePoint CoveredVertices::covered_point(const SurfacePoint& point) const {
  // The weights u and v carry over unchanged, since renumbering moves no vertex. An uncovered
  // vertex would yield -1, which only the assertion below catches.
  const SurfacePoint covered{point.u, point.v, index_of_vertex[point.i0], index_of_vertex[point.i1],
                             index_of_vertex[point.i2]};
  assert(covered.i0 >= 0 && covered.i1 >= 0 && covered.i2 >= 0 && "binding off the covered mesh");
  return covered;
}

Eigen::VectorXf CoveredVertices::rows_of(const Eigen::VectorXf& whole) const {
  return vertex_rows(whole, vertices);
}

Eigen::MatrixXf CoveredVertices::rows_of(const Eigen::MatrixXf& whole) const {
  return vertex_rows(whole, vertices);
}

CoveredVertices cover_vertices(const FaceModel& model, MeshCoverage coverage) {
  CoveredVertices covered;
  covered.vertices =
      coverage == MeshCoverage::whole_mesh ? all_vertices(model) : fitted_vertices(model);
  // Sized by the whole model, so any model index can be looked up; entries that stay -1 mark
  // vertices without a covered row.
  covered.index_of_vertex.assign(static_cast<std::size_t>(model.vertex_count()), -1);
  for (std::size_t j = 0; j < covered.vertices.size(); ++j) {
    covered.index_of_vertex[covered.vertices[j]] = static_cast<std::int32_t>(j);
  }
  return covered;
}

CoveredMesh cover_mesh(const FaceModel& model, MeshCoverage coverage) {
  CoveredMesh mesh;
  // The covered list must exist before anything else here, because rows_of and the weighted lookup
  // both read it.
  mesh.covered = cover_vertices(model, coverage);
  mesh.mean_shape = mesh.covered.rows_of(model.mean_shape);
  mesh.identity_basis = mesh.covered.rows_of(model.identity_basis);
  mesh.expression_basis = mesh.covered.rows_of(model.expression_basis);
  // Eigen keeps the coefficients and changes only the storage order in this assignment, so both
  // copies hold the same matrix and must be changed together.
  mesh.identity_rows = mesh.identity_basis;
  mesh.expression_rows = mesh.expression_basis;
  WeightedVertices& weighted = mesh.weighted;
  weighted.index_of_covered.assign(mesh.covered.vertices.size(), -1);
  const std::vector<std::int32_t> weighted_in_model = weighted_model_vertices(model);
  for (std::size_t j = 0; j < weighted_in_model.size(); ++j) {
    // This holds for either coverage: the mouth bindings are among the inner bindings that
    // fitted_vertices flags, and the whole mesh leaves nothing out.
    const std::int32_t covered = mesh.covered.index_of_vertex[weighted_in_model[j]];
    assert(covered >= 0);
    // Covered numbers rise with model numbers, so this list comes out increasing as well.
    weighted.vertices.push_back(covered);
    weighted.index_of_covered[covered] = static_cast<std::int32_t>(j);
  }
  // These rows are taken from the full model, hence the model indices and not the covered ones.
  weighted.mean_shape = vertex_rows(model.mean_shape, weighted_in_model);
  weighted.identity_basis = vertex_rows(model.identity_basis, weighted_in_model);
  return mesh;
}

}  // namespace facefit
