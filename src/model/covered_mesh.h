#pragma once

#include <cstdint>
#include <vector>

#include <Eigen/Core>

#include "model/face_model.h"
#include "model/surface_point.h"

namespace facefit {

// Which vertices the fitter keeps a mesh for. The fit reads the mesh only at the vertices of the
// first 80 fixed bindings and of every candidate of the first 37 contour lists, so by default it
// keeps just those; the whole mesh gives the same results and is there for tests that compare.
enum class MeshCoverage { fitted_vertices, whole_mesh };

using VertexMajorBasis = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// A subset of the model's vertices, renumbered: covered vertex j is model vertex `vertices[j]`.
// A mesh "at the covered vertices" holds covered vertex j at entries 3j, 3j+1, 3j+2.
struct CoveredVertices {
  std::vector<std::int32_t> vertices;         // model vertex indices, increasing
  std::vector<std::int32_t> index_of_vertex;  // per model vertex; -1 when not covered

  // The binding with its vertex indices replaced by covered-vertex indices. Every vertex of the
  // binding must be covered.
  SurfacePoint covered_point(const SurfacePoint& point) const;

  // The three rows (x, y, z) of each covered vertex of a whole-mesh vector or matrix.
  Eigen::VectorXf rows_of(const Eigen::VectorXf& whole) const;
  Eigen::MatrixXf rows_of(const Eigen::MatrixXf& whole) const;
};

// The covered vertices under the bindings of landmarks 93..112, whose expression displacement
// sets those landmarks' pose weights, with the mean shape and identity basis at their rows.
struct WeightedVertices {
  std::vector<std::int32_t> vertices;          // covered vertex indices, increasing
  std::vector<std::int32_t> index_of_covered;  // per covered vertex; -1 when not weighted
  Eigen::VectorXf mean_shape;
  Eigen::MatrixXf identity_basis;
};

// The model restricted to the vertices a fitter keeps: the mean shape and both bases at the
// covered rows, the bases also with each row contiguous (a vertex's three rows are one run of
// memory when the design matrices are built), and the weighted subset.
struct CoveredMesh {
  CoveredVertices covered;
  Eigen::VectorXf mean_shape;
  Eigen::MatrixXf identity_basis;
  Eigen::MatrixXf expression_basis;
  VertexMajorBasis identity_rows;
  VertexMajorBasis expression_rows;
  WeightedVertices weighted;
};

// The covered vertices alone: cheap, for code that places points on a mesh it already has.
CoveredVertices cover_vertices(const FaceModel& model, MeshCoverage coverage);

// Everything above, from a model that meets the fitter's contract (model_contract.h).
CoveredMesh cover_mesh(const FaceModel& model, MeshCoverage coverage);

// The current mesh as the stages read it: positions at the covered vertices.
struct CurrentMesh {
  const CoveredVertices& covered;
  const Eigen::VectorXf& vertices;
};

}  // namespace facefit
