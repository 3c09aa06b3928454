#include "model/expression_fitter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace facefit {
namespace {

void add_vertices_of(const SurfacePoint& point, std::vector<bool>& used) {
  used[point.i0] = true;
  used[point.i1] = true;
  used[point.i2] = true;
}

// The vertices whose positions the fit reads: those of the inner landmarks' bindings and of every
// contour candidate, in increasing order.
std::vector<std::int32_t> fitted_vertices(const FaceModel& model) {
  std::vector<bool> used(static_cast<std::size_t>(model.vertex_count()), false);
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    add_vertices_of(model.fixed_bindings[inner], used);
  }
  for (int list = 0; list < kContourLandmarkCount; ++list) {
    for (const SurfacePoint& candidate : model.contour_candidates[list]) {
      add_vertices_of(candidate, used);
    }
  }
  std::vector<std::int32_t> vertices;
  for (std::size_t vertex = 0; vertex < used.size(); ++vertex) {
    if (used[vertex]) {
      vertices.push_back(static_cast<std::int32_t>(vertex));
    }
  }
  return vertices;
}

// The vertices under the bindings of landmarks 93..112 (fixed bindings 56..75), which never
// change after a reset.
constexpr int kFirstWeightedBinding = 56;
constexpr int kWeightedBindingCount = 20;

std::vector<std::int32_t> weighted_model_vertices(const FaceModel& model) {
  std::vector<bool> used(static_cast<std::size_t>(model.vertex_count()), false);
  for (int binding = 0; binding < kWeightedBindingCount; ++binding) {
    add_vertices_of(model.fixed_bindings[kFirstWeightedBinding + binding], used);
  }
  std::vector<std::int32_t> vertices;
  for (std::size_t vertex = 0; vertex < used.size(); ++vertex) {
    if (used[vertex]) {
      vertices.push_back(static_cast<std::int32_t>(vertex));
    }
  }
  return vertices;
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
  Dense rows(3 * static_cast<Eigen::Index>(vertices.size()), whole.cols());
  for (std::size_t j = 0; j < vertices.size(); ++j) {
    rows.middleRows(3 * static_cast<Eigen::Index>(j), 3) =
        whole.middleRows(3 * static_cast<Eigen::Index>(vertices[j]), 3);
  }
  return rows;
}

}  // namespace

ExpressionFitter::ExpressionFitter(std::shared_ptr<const FaceModel> face_model,
                                   MeshCoverage coverage)
    : model(std::move(face_model)),
      camera{0.0f, 0.0f, 0.0f, 0.0f},
      camera_matrix(Eigen::Matrix3f::Zero()),
      observed_landmarks(ObservedLandmarks::Zero()),
      face_size(0),
      landmark_bindings{} {
  covered_vertices =
      coverage == MeshCoverage::whole_mesh ? all_vertices(*model) : fitted_vertices(*model);
  covered_index_of_vertex.assign(static_cast<std::size_t>(model->vertex_count()), -1);
  for (std::size_t j = 0; j < covered_vertices.size(); ++j) {
    covered_index_of_vertex[covered_vertices[j]] = static_cast<std::int32_t>(j);
  }
  covered_mean_shape = vertex_rows(model->mean_shape, covered_vertices);
  covered_identity_basis = vertex_rows(model->identity_basis, covered_vertices);
  covered_expression_basis = vertex_rows(model->expression_basis, covered_vertices);
  covered_identity_rows = covered_identity_basis;
  covered_expression_rows = covered_expression_basis;
  weighted_index_of_covered.assign(covered_vertices.size(), -1);
  std::vector<std::int32_t> weighted_in_model = weighted_model_vertices(*model);
  for (std::size_t j = 0; j < weighted_in_model.size(); ++j) {
    const std::int32_t covered = covered_index_of_vertex[weighted_in_model[j]];
    weighted_vertices.push_back(covered);
    weighted_index_of_covered[covered] = static_cast<std::int32_t>(j);
  }
  weighted_mean_shape = vertex_rows(model->mean_shape, weighted_in_model);
  weighted_identity_basis = vertex_rows(model->identity_basis, weighted_in_model);

  coeff_landmark_weights.setOnes();
  identity_prior_weights.setOnes();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    landmark_weights[landmark] = 1.0f;
    coeff_landmark_weights_sqrt[landmark] = std::sqrt(coeff_landmark_weights[landmark]);
  }
  vertex_weights.setOnes(static_cast<Eigen::Index>(weighted_vertices.size()));
  identity_coeffs.resize(model->identity_basis.cols());
  expression_coeffs.resize(model->expression_basis.cols());
  landmark_base_weights.setOnes();
  reset();
}

void ExpressionFitter::reset() {
  pose.setIdentity();
  identity_coeffs.setZero();
  expression_coeffs.setZero();
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    landmark_bindings[landmark] = model->contour_candidates[landmark].front();
  }
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    landmark_bindings[kFirstInnerLandmark + inner] = model->fixed_bindings[inner];
  }
  vertices = covered_mean_shape;
}

SurfacePoint ExpressionFitter::covered_point(const SurfacePoint& point) const {
  return {point.u, point.v, covered_index_of_vertex[point.i0], covered_index_of_vertex[point.i1],
          covered_index_of_vertex[point.i2]};
}

void ExpressionFitter::place_mesh(const Eigen::VectorXf& whole_mesh) {
  vertices = vertex_rows(whole_mesh, covered_vertices);
}

}  // namespace facefit
