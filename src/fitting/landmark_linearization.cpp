/*
 * Turns the current mesh, pose and camera into the linear least-squares pieces that the
 * coefficient steps share. A problem is built once per step with the landmark positions frozen;
 * its projections give residuals, and its projection derivatives, rotated into model space, are
 * multiplied by the barycentric mix of basis rows to give design rows. Those rows are then summed
 * into a normal matrix and gradient. After the solve, the step is applied to coefficients and
 * vertices together, and a new problem is needed because the frozen positions no longer match.
 */
#include "fitting/landmark_linearization.h"

#include <cassert>

#include "geometry/landmark_evaluation.h"

namespace facefit {

// Members are initialised in the order the struct declares them, and P is computed from K, so K
// must stay declared before P.
LandmarkLinearization::LandmarkLinearization(const CameraIntrinsics& camera, const PoseMatrix& pose,
                                             float squared_face_scale,
                                             const LandmarkPositions& positions)
    : q(squared_face_scale),
      K(make_camera_matrix(camera)),
      P(make_projection_matrix(K, pose)),
      R(pose.topLeftCorner<3, 3>()),
      t(pose.topRightCorner<3, 1>()),
      fx(camera.fx),
      fy(camera.fy) {
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    L.col(landmark) = positions[landmark];
  }
}

CoefficientProblem coefficient_problem(const CameraIntrinsics& camera, const PoseMatrix& pose,
                                       float squared_face_scale, const CurrentMesh& mesh,
                                       const LandmarkBindings& bindings,
                                       const ObservedLandmarks& observed) {
  CoefficientProblem problem{
      LandmarkLinearization(camera, pose, squared_face_scale, landmark_positions(mesh, bindings)),
      observed,
      {}};
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    // The positions above are evaluated with the bindings as given, but the design rows index a
    // basis that holds covered vertices only, so the vertex indices are translated here.
    problem.bindings[landmark] = mesh.covered.covered_point(bindings[landmark]);
  }
  return problem;
}

Eigen::Vector2f LandmarkLinearization::project(int landmark) const {
  return project_point(P, L.col(landmark));
}

ProjectionJacobian LandmarkLinearization::projection_jacobian(int landmark) const {
  const Eigen::Vector3f model_point = L.col(landmark);
  const auto row = [&](int i) {
    // Camera-space coordinate i of the landmark, R·X + t, with the translation joined to the z
    // product before the final sum; regrouping can change the last bits of the result.
    return (R(i, 0) * model_point.x() + R(i, 1) * model_point.y()) +
           (R(i, 2) * model_point.z() + t[i]);
  };
  const float px = row(0);
  const float py = row(1);
  const float pz = row(2);
  ProjectionJacobian jacobian;
  // The third column is the derivative by depth, −f·p / pz². With fx = 500, px = 0.1 and pz = 2
  // the first row is 250, 0, −12.5.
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

// The binding's basis rows M, one coefficient at a time: the barycentric mix of its three
// vertices' rows.
struct BindingRows {
  // Each vertex owns three consecutive rows of the row-major basis, so with 4 coefficients vertex
  // 2 starts at element 3 · 2 · 4 = 24. The widening cast comes before the multiplications, so the
  // offset is computed in Eigen::Index.
  BindingRows(const SurfacePoint& point, const VertexMajorBasis& basis)
      : u(point.u),
        v(point.v),
        gamma((1.0f - point.u) - point.v),
        rows0(basis.data() + 3 * static_cast<Eigen::Index>(point.i0) * basis.cols()),
        rows1(basis.data() + 3 * static_cast<Eigen::Index>(point.i1) * basis.cols()),
        rows2(basis.data() + 3 * static_cast<Eigen::Index>(point.i2) * basis.cols()),
        stride(basis.cols()) {}

  float coordinate(int c, Eigen::Index j) const {
    // The row for axis c starts c · stride elements into the vertex's block: with stride 4, the y
    // row (c = 1) of coefficient 2 is element 6.
    const Eigen::Index at = c * stride + j;
    return (u * rows0[at] + v * rows1[at]) + gamma * rows2[at];
  }

  Eigen::Vector3f column(Eigen::Index j) const {
    return {coordinate(0, j), coordinate(1, j), coordinate(2, j)};
  }

  float u;
  float v;
  // Weight of the third vertex, which makes the three weights sum to 1 up to rounding.
  float gamma;
  // Points into the basis passed to the constructor, which must outlive this object and not be
  // resized meanwhile.
  const float* rows0;
  const float* rows1;
  const float* rows2;
  Eigen::Index stride;
};

float row_times(const ProjectionJacobian& g, int row, const Eigen::Vector3f& m) {
  return (g(row, 0) * m[0] + g(row, 1) * m[1]) + g(row, 2) * m[2];
}

}  // namespace

void write_landmark_rows(const LandmarkJacobians& g, const CoveredBindings& points,
                         const VertexMajorBasis& basis, Eigen::MatrixXf& design) {
  const Eigen::Index rows = design.rows();
  for (int w = 0; w < kLandmarkCount; ++w) {
    const BindingRows binding(points[w], basis);
    // The design matrix is column-major, so moving one coefficient along a row means skipping a
    // whole column: with 234 rows, landmark 3's x entry for coefficient 2 is element 2 · 234 + 6 =
    // 474.
    float* x_row = design.data() + 2 * w;
    float* y_row = x_row + 1;
    for (Eigen::Index j = 0; j < basis.cols(); ++j) {
      const Eigen::Vector3f m = binding.column(j);
      x_row[j * rows] = row_times(g[w], 0, m);
      y_row[j * rows] = row_times(g[w], 1, m);
    }
  }
}

void write_pair_rows(const ProjectionJacobian& ga, const SurfacePoint& a,
                     const ProjectionJacobian& gb, const SurfacePoint& b, float pair_weight,
                     const VertexMajorBasis& basis, Eigen::Index first_row,
                     Eigen::MatrixXf& design) {
  const BindingRows rows_a(a, basis);
  const BindingRows rows_b(b, basis);
  for (Eigen::Index j = 0; j < basis.cols(); ++j) {
    const Eigen::Vector3f ma = rows_a.column(j);
    const Eigen::Vector3f mb = rows_b.column(j);
    // The weight multiplies the finished difference, so the Jacobians must come in unweighted or
    // it would count twice.
    design(first_row, j) = (row_times(ga, 0, ma) - row_times(gb, 0, mb)) * pair_weight;
    design(first_row + 1, j) = (row_times(ga, 1, ma) - row_times(gb, 1, mb)) * pair_weight;
  }
}

void accumulate_rows(const Eigen::MatrixXf& design, const Eigen::VectorXf& residual, float scale,
                     Eigen::MatrixXf& normal_matrix, Eigen::VectorXf& gradient) {
  // rankUpdate adds scale · U·Uᵀ, so passing the transposed design yields AᵀA. Entries above the
  // diagonal are not updated, so the matrix must not be read as a full symmetric one.
  normal_matrix.selfadjointView<Eigen::Lower>().rankUpdate(design.transpose(), scale);
  const Eigen::VectorXf gradient_term = scale * (design.transpose() * residual);
  gradient += gradient_term;
}

void apply_coefficient_step(const Eigen::VectorXf& step, const Eigen::MatrixXf& basis,
                            Eigen::VectorXf& coefficients, Eigen::VectorXf& vertices) {
  assert(step.size() == basis.cols() && coefficients.size() == step.size());
  assert(vertices.size() == basis.rows());
  // The basis here must have a row for each coordinate in vertices, unlike the covered-vertex rows
  // used for the design. noalias writes without a temporary, which requires that vertices share no
  // memory with the basis or step.
  vertices.noalias() += basis * step;
  coefficients += step;
}

}  // namespace facefit
