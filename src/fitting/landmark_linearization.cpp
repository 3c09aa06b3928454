#include "fitting/landmark_linearization.h"

#include "fitting/normal_equations.h"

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

Eigen::MatrixXf LandmarkLinearization::projection_jacobian(int landmark) const {
  const Eigen::Vector3f model_point = L.col(landmark);
  const auto row = [&](int i) {
    return (R(i, 0) * model_point.x() + R(i, 1) * model_point.y()) +
           (R(i, 2) * model_point.z() + t[i]);
  };
  const float px = row(0);
  const float py = row(1);
  const float pz = row(2);
  Eigen::MatrixXf jacobian(2, 3);
  jacobian << fx / pz, 0.0f, ((-px / pz) * fx) / pz,  //
      0.0f, fy / pz, ((-py / pz) * fy) / pz;
  return jacobian;
}

Eigen::MatrixXf basis_rows(const SurfacePoint& point, const Eigen::MatrixXf& basis) {
  const float gamma = (1.0f - point.u) - point.v;
  const auto vertex_rows = [&basis](std::int32_t vertex) {
    return basis.middleRows(3 * static_cast<Eigen::Index>(vertex), 3);
  };
  Eigen::MatrixXf rows = (point.u * vertex_rows(point.i0) + point.v * vertex_rows(point.i1)) +
                         gamma * vertex_rows(point.i2);
  return rows;
}

Eigen::MatrixXf landmark_row_block(float row_weight, const Eigen::MatrixXf& jacobian,
                                   const Eigen::Matrix3f& rotation,
                                   const Eigen::MatrixXf& basis_rows) {
  const Eigen::MatrixXf weighted_jacobian = row_weight * jacobian;
  const Eigen::MatrixXf weighted_rotated = weighted_jacobian * rotation;
  Eigen::MatrixXf rows = weighted_rotated * basis_rows;
  return rows;
}

void accumulate_rows(const Eigen::MatrixXf& design, const Eigen::VectorXf& residual, float scale,
                     Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient) {
  const Eigen::MatrixXf normal_term = scale * (design.transpose() * design);
  normal_matrix += normal_term;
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
