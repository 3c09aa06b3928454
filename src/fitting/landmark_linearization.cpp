#include "fitting/landmark_linearization.h"

#include "fitting/normal_equations.h"

#include <vector>

namespace facefit {

LandmarkLinearization::LandmarkLinearization(const ExpressionFitter& fitter)
    : q(fitter.squared_face_scale()),
      K(make_camera_matrix(fitter.camera)),
      P(make_projection_matrix(K, fitter.pose)),
      R(fitter.pose.topLeftCorner<3, 3>()),
      t(fitter.pose.topRightCorner<3, 1>()),
      fx(fitter.camera.fx),
      fy(fitter.camera.fy) {
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    L.col(landmark) = fitter.evaluate_surface_point(fitter.landmark_bindings[landmark]);
  }
}

Eigen::Vector2f LandmarkLinearization::project(int landmark) const {
  return project_point(P, L.col(landmark));
}

ProjectionJacobian LandmarkLinearization::projection_jacobian(int landmark) const {
  const Eigen::Vector3f model_point = L.col(landmark);
  const auto row = [&](int i) {
    return (R(i, 0) * model_point.x() + R(i, 1) * model_point.y()) +
           (R(i, 2) * model_point.z() + t[i]);
  };
  const float px = row(0);
  const float py = row(1);
  const float pz = row(2);
  ProjectionJacobian jacobian;
  jacobian << fx / pz, 0.0f, ((-px / pz) * fx) / pz,  //
      0.0f, fy / pz, ((-py / pz) * fy) / pz;
  return jacobian;
}

ProjectionJacobian weighted_rotated_jacobian(float row_weight, const ProjectionJacobian& jacobian,
                                             const Eigen::Matrix3f& rotation) {
  const ProjectionJacobian weighted = row_weight * jacobian;
  ProjectionJacobian rotated;
  for (int column = 0; column < 3; ++column) {
    for (int row = 0; row < 2; ++row) {
      rotated(row, column) =
          (weighted(row, 0) * rotation(0, column) + weighted(row, 1) * rotation(1, column)) +
          weighted(row, 2) * rotation(2, column);
    }
  }
  return rotated;
}

namespace {

// Column j of the binding's basis rows M: the three coordinates' derivatives by coefficient j.
struct BindingRows {
  BindingRows(const SurfacePoint& point, const Eigen::MatrixXf& basis)
      : u(point.u),
        v(point.v),
        gamma((1.0f - point.u) - point.v),
        offset0(3 * static_cast<Eigen::Index>(point.i0)),
        offset1(3 * static_cast<Eigen::Index>(point.i1)),
        offset2(3 * static_cast<Eigen::Index>(point.i2)),
        basis(basis) {}

  Eigen::Vector3f column(Eigen::Index j) const {
    const float* coefficient_column = basis.data() + j * basis.rows();
    const float* p0 = coefficient_column + offset0;
    const float* p1 = coefficient_column + offset1;
    const float* p2 = coefficient_column + offset2;
    return {(u * p0[0] + v * p1[0]) + gamma * p2[0], (u * p0[1] + v * p1[1]) + gamma * p2[1],
            (u * p0[2] + v * p1[2]) + gamma * p2[2]};
  }

  float u;
  float v;
  float gamma;
  Eigen::Index offset0;
  Eigen::Index offset1;
  Eigen::Index offset2;
  const Eigen::MatrixXf& basis;
};

float row_times(const ProjectionJacobian& g, int row, const Eigen::Vector3f& m) {
  return (g(row, 0) * m[0] + g(row, 1) * m[1]) + g(row, 2) * m[2];
}

}  // namespace

void write_landmark_rows(const LandmarkJacobians& g, const CoveredBindings& points,
                         const Eigen::MatrixXf& basis, Eigen::MatrixXf& design) {
  std::vector<BindingRows> rows;
  rows.reserve(kLandmarkCount);
  for (const SurfacePoint& point : points) {
    rows.emplace_back(point, basis);
  }
  for (Eigen::Index j = 0; j < basis.cols(); ++j) {
    float* design_column = design.col(j).data();
    for (int w = 0; w < kLandmarkCount; ++w) {
      const Eigen::Vector3f m = rows[w].column(j);
      design_column[2 * w] = row_times(g[w], 0, m);
      design_column[2 * w + 1] = row_times(g[w], 1, m);
    }
  }
}

void write_pair_rows(const ProjectionJacobian& ga, const SurfacePoint& a,
                     const ProjectionJacobian& gb, const SurfacePoint& b, float pair_weight,
                     const Eigen::MatrixXf& basis, Eigen::Index first_row,
                     Eigen::MatrixXf& design) {
  const BindingRows rows_a(a, basis);
  const BindingRows rows_b(b, basis);
  for (Eigen::Index j = 0; j < basis.cols(); ++j) {
    const Eigen::Vector3f ma = rows_a.column(j);
    const Eigen::Vector3f mb = rows_b.column(j);
    design(first_row, j) = (row_times(ga, 0, ma) - row_times(gb, 0, mb)) * pair_weight;
    design(first_row + 1, j) = (row_times(ga, 1, ma) - row_times(gb, 1, mb)) * pair_weight;
  }
}

void accumulate_rows(const Eigen::MatrixXf& design, const Eigen::VectorXf& residual, float scale,
                     Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient) {
  normal_matrix.selfadjointView<Eigen::Lower>().rankUpdate(design.transpose(), scale);
  const Eigen::VectorXf gradient_term = scale * (design.transpose() * residual);
  gradient += gradient_term;
}

void apply_coefficient_step(const Eigen::MatrixXf& normal_matrix, const Eigen::VectorXf& gradient,
                            const Eigen::MatrixXf& basis, Eigen::VectorXf& coefficients,
                            Eigen::VectorXf& vertices) {
  const Eigen::VectorXf step = gauss_newton_step(normal_matrix, gradient);
  vertices.noalias() += basis * step;
  coefficients += step;
}

}  // namespace facefit
