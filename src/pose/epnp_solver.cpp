#include "pose/epnp_solver.h"

#include <cassert>
#include <cmath>

#include <Eigen/Dense>

namespace facefit {
namespace {

constexpr int kGaussNewtonIterations = 5;
// Fewer correspondences than this give no pose; the steps below never see them.
constexpr std::int32_t kMinCorrespondences = 4;

// The six control-point pairs, in the order of the rows of L and ρ.
constexpr int kPairs[6][2] = {{0, 1}, {0, 2}, {0, 3}, {1, 2}, {1, 3}, {2, 3}};

// Dynamic sizes, as thin U and V require, with fixed upper bounds: the decompositions of the
// fixed-size problems then run in storage on the stack.
template <int MaxRows, int MaxCols>
using BoundedMatrix =
    Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::ColMajor, MaxRows, MaxCols>;
template <int MaxRows>
using BoundedVector = Eigen::Matrix<double, Eigen::Dynamic, 1, Eigen::ColMajor, MaxRows, 1>;
using SmallSystem = BoundedMatrix<6, 5>;  // the 6×k systems of the scale factors, k <= 5

// The SVD of a square matrix. Eigen's QR preconditioner only reduces a matrix with more rows than
// columns (or more columns than rows) to a square one, so on a square matrix it never runs and the
// decomposition is the same without it; leaving it out halves the time this file takes to compile.
template <int Size>
using SquareSvd = Eigen::JacobiSVD<BoundedMatrix<Size, Size>, Eigen::NoQRPreconditioner>;

// Minimum-norm least-squares solution of a·x = b (singular values below
// max(σ_max·cols·2⁻⁵², smallest normal double) count as zero); nothing when a is not finite.
std::optional<BoundedVector<5>> least_squares(const SmallSystem& a, const BoundedVector<6>& b) {
  const Eigen::JacobiSVD<SmallSystem> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) {
    return std::nullopt;
  }
  return BoundedVector<5>(svd.solve(b));
}

bool all_finite(const float* values, std::int64_t count) {
  for (std::int64_t i = 0; i < count; ++i) {
    if (!std::isfinite(values[i])) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PoseMatrix> EpnpSolver::estimate_pose(const float* model_points,
                                                    const float* image_pixels,
                                                    const float* intrinsics, std::int32_t n) {
  if (n < kMinCorrespondences || !inputs_are_finite(model_points, image_pixels, intrinsics, n)) {
    return std::nullopt;
  }
  take_correspondences(model_points, image_pixels, intrinsics, n);
  const std::optional<RigidTransform> solution = solve_rotation_translation();
  if (!solution) {
    return std::nullopt;
  }
  PoseMatrix pose = PoseMatrix::Identity();
  pose.topLeftCorner<3, 3>() = solution->rotation.cast<float>();
  pose.topRightCorner<3, 1>() = solution->translation.cast<float>();
  // Finite doubles can still round to an infinite float.
  if (!pose.allFinite()) {
    return std::nullopt;
  }
  return pose;
}

bool EpnpSolver::inputs_are_finite(const float* model_points, const float* image_pixels,
                                   const float* intrinsics, std::int32_t n) {
  return all_finite(intrinsics, 4) && all_finite(model_points, 3 * std::int64_t{n}) &&
         all_finite(image_pixels, 2 * std::int64_t{n});
}

void EpnpSolver::take_correspondences(const float* model_points, const float* image_pixels,
                                      const float* intrinsics, std::int32_t n) {
  if (!world_points.empty()) {
    world_points.clear();
    image_points.clear();
    correspondence_count = 0;
  }
  fx = intrinsics[0];
  fy = intrinsics[1];
  cx = intrinsics[2];
  cy = intrinsics[3];
  correspondence_count = n;
  const std::size_t count = static_cast<std::size_t>(n);
  world_points.reserve(3 * count);
  image_points.reserve(2 * count);
  for (std::size_t i = 0; i < count; ++i) {
    world_points.push_back(model_points[3 * i]);
    world_points.push_back(model_points[3 * i + 1]);
    world_points.push_back(model_points[3 * i + 2]);
    image_points.push_back(image_pixels[2 * i]);
    image_points.push_back(image_pixels[2 * i + 1]);
  }
  alphas.resize(4 * count);
  camera_points.resize(3 * count);
}

std::optional<EpnpSolver::RigidTransform> EpnpSolver::solve_rotation_translation() {
  if (!place_control_points() || !compute_alphas()) {
    return std::nullopt;
  }
  const std::optional<NullSpace> w = null_space(projection_matrix());
  if (!w) {
    return std::nullopt;
  }
  const DistanceMatrix l = distance_matrix(*w);
  const SquaredDistances rho = control_point_distances();

  using Approximation = std::optional<Betas> (*)(const DistanceMatrix&, const SquaredDistances&);
  const std::array<Approximation, 3> approximations = {&EpnpSolver::approximate_betas_1,
                                                       &EpnpSolver::approximate_betas_2,
                                                       &EpnpSolver::approximate_betas_3};
  std::array<RigidTransform, 3> poses;
  std::array<double, 3> errors;
  for (int k = 0; k < 3; ++k) {
    const std::optional<Betas> approximation = approximations[k](l, rho);
    const std::optional<Betas> betas =
        approximation ? refine_betas(l, rho, *approximation) : std::nullopt;
    const std::optional<Candidate> candidate =
        betas ? evaluate_candidate(*w, *betas) : std::nullopt;
    if (!candidate) {
      return std::nullopt;
    }
    poses[k] = candidate->pose;
    errors[k] = candidate->error;
  }
  return poses[choose_candidate(errors)];
}

// c0 is the centroid; c1..c3 lie along the principal axes of the points, at the RMS spread of
// the points along each axis.
bool EpnpSolver::place_control_points() {
  const Eigen::Index n = correspondence_count;
  assert(correspondence_count >= kMinCorrespondences);
  const Eigen::Map<const Eigen::Matrix3Xd> world(world_points.data(), 3, n);
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (Eigen::Index i = 0; i < n; ++i) {
    sum += world.col(i);
  }
  const Eigen::Vector3d centroid = sum / static_cast<double>(n);

  Eigen::MatrixXd centred(n, 3);
  for (Eigen::Index i = 0; i < n; ++i) {
    centred.row(i) = (world.col(i) - centroid).transpose();
  }
  const BoundedMatrix<3, 3> a = centred.transpose() * centred;
  const SquareSvd<3> svd(a, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) {
    return false;
  }
  // The scales are the diagonal of U⁻¹·A·(Vᵀ)⁻¹ with closed-form inverses, not the singular
  // values: the two agree for orthogonal U and V up to rounding, and the poses follow the former.
  const Eigen::Matrix3d u = svd.matrixU();
  const Eigen::Matrix3d v_transpose = svd.matrixV().transpose();
  const Eigen::Matrix3d a_fixed = a;
  const Eigen::Matrix3d u_inverse_a = u.inverse() * a_fixed;
  const Eigen::Vector3d d = (u_inverse_a * v_transpose.inverse()).diagonal();

  world_control_points.row(0) = centroid.transpose();
  for (int k = 0; k < 3; ++k) {
    world_control_points.row(k + 1) =
        (centroid + std::sqrt(d(k) / static_cast<double>(n)) * u.col(k)).transpose();
  }
  return true;
}

// Exact inverse of [q1 q2 q3] by cross products. A zero or non-finite determinant means the
// points do not span space (or a scale above came out negative), and there are no weights.
bool EpnpSolver::compute_alphas() {
  assert(correspondence_count >= kMinCorrespondences);
  const Eigen::Vector3d c0 = world_control_points.row(0).transpose();
  const Eigen::Vector3d q1 = world_control_points.row(1).transpose() - c0;
  const Eigen::Vector3d q2 = world_control_points.row(2).transpose() - c0;
  const Eigen::Vector3d q3 = world_control_points.row(3).transpose() - c0;
  const Eigen::Vector3d q2_cross_q3 = q2.cross(q3);
  const double det = q1.dot(q2_cross_q3);
  if (!std::isfinite(det) || det == 0.0) {
    return false;
  }
  Eigen::Matrix3d inverse;
  inverse.row(0) = q2_cross_q3.transpose() / det;
  inverse.row(1) = q3.cross(q1).transpose() / det;
  inverse.row(2) = q1.cross(q2).transpose() / det;

  for (std::size_t i = 0; i < static_cast<std::size_t>(correspondence_count); ++i) {
    const Eigen::Vector3d world_point(world_points[3 * i], world_points[3 * i + 1],
                                      world_points[3 * i + 2]);
    const Eigen::Vector3d weights = inverse * (world_point - c0);
    alphas[4 * i] = 1.0 - weights(0) - weights(1) - weights(2);
    alphas[4 * i + 1] = weights(0);
    alphas[4 * i + 2] = weights(1);
    alphas[4 * i + 3] = weights(2);
  }
  return true;
}

// Two rows per point: the projection of Σ_j α_ij·c'_j must land on (u_i, v_i).
Eigen::MatrixXd EpnpSolver::projection_matrix() const {
  const Eigen::Index n = correspondence_count;
  assert(correspondence_count >= kMinCorrespondences);
  Eigen::MatrixXd m = Eigen::MatrixXd::Zero(2 * n, 12);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double u = image_points[2 * i];
    const double v = image_points[2 * i + 1];
    for (int j = 0; j < 4; ++j) {
      const double alpha = alphas[4 * i + j];
      m(2 * i, 3 * j) = alpha * fx;
      m(2 * i, 3 * j + 2) = alpha * (cx - u);
      m(2 * i + 1, 3 * j + 1) = alpha * fy;
      m(2 * i + 1, 3 * j + 2) = alpha * (cy - v);
    }
  }
  return m;
}

// The singular vectors of the four smallest singular values of MᵀM, smallest first.
std::optional<EpnpSolver::NullSpace> EpnpSolver::null_space(const Eigen::MatrixXd& m) {
  const BoundedMatrix<12, 12> b = m.transpose() * m;
  const SquareSvd<12> svd(b, Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) {
    return std::nullopt;
  }
  NullSpace w;
  for (int k = 0; k < 4; ++k) {
    w.col(k) = svd.matrixU().col(11 - k);
  }
  return w;
}

// Row p expresses |c'_a − c'_b|² for pair p as a linear function of the ten products β_kβ_l.
EpnpSolver::DistanceMatrix EpnpSolver::distance_matrix(const NullSpace& w) {
  DistanceMatrix l;
  for (int p = 0; p < 6; ++p) {
    const int a = kPairs[p][0];
    const int b = kPairs[p][1];
    Eigen::Matrix<double, 3, 4> dw;
    for (int k = 0; k < 4; ++k) {
      dw.col(k) = w.col(k).segment<3>(3 * a) - w.col(k).segment<3>(3 * b);
    }
    l(p, 0) = dw.col(0).dot(dw.col(0));
    l(p, 1) = 2.0 * dw.col(0).dot(dw.col(1));
    l(p, 2) = dw.col(1).dot(dw.col(1));
    l(p, 3) = 2.0 * dw.col(0).dot(dw.col(2));
    l(p, 4) = 2.0 * dw.col(1).dot(dw.col(2));
    l(p, 5) = dw.col(2).dot(dw.col(2));
    l(p, 6) = 2.0 * dw.col(0).dot(dw.col(3));
    l(p, 7) = 2.0 * dw.col(1).dot(dw.col(3));
    l(p, 8) = 2.0 * dw.col(2).dot(dw.col(3));
    l(p, 9) = dw.col(3).dot(dw.col(3));
  }
  return l;
}

// ρ_p = |c_a − c_b|², the distances the camera-space control points must keep.
EpnpSolver::SquaredDistances EpnpSolver::control_point_distances() const {
  SquaredDistances rho;
  for (int p = 0; p < 6; ++p) {
    rho(p) = (world_control_points.row(kPairs[p][0]) - world_control_points.row(kPairs[p][1]))
                 .squaredNorm();
  }
  return rho;
}

// All four β: L columns 0, 1, 3, 6 hold β0², β0β1, β0β2, β0β3.
std::optional<EpnpSolver::Betas> EpnpSolver::approximate_betas_1(const DistanceMatrix& l,
                                                                 const SquaredDistances& rho) {
  SmallSystem a(6, 4);
  a << l.col(0), l.col(1), l.col(3), l.col(6);
  const std::optional<BoundedVector<5>> solution = least_squares(a, rho);
  if (!solution) {
    return std::nullopt;
  }
  const BoundedVector<5>& x = *solution;
  if (x(0) < 0.0) {
    const double beta0 = std::sqrt(-x(0));
    return Betas(beta0, -x(1) / beta0, -x(2) / beta0, -x(3) / beta0);
  }
  const double beta0 = std::sqrt(x(0));
  return Betas(beta0, x(1) / beta0, x(2) / beta0, x(3) / beta0);
}

// β0 and β1 from L columns 0, 1, 2 (β0², β0β1, β1²).
std::optional<EpnpSolver::Betas> EpnpSolver::approximate_betas_2(const DistanceMatrix& l,
                                                                 const SquaredDistances& rho) {
  const std::optional<BoundedVector<5>> x = least_squares(l.leftCols<3>(), rho);
  if (!x) {
    return std::nullopt;
  }
  return leading_betas((*x)(0), (*x)(1), (*x)(2));
}

// β0, β1 as in the second approximation, from L columns 0..4; then β2 from β0β2.
std::optional<EpnpSolver::Betas> EpnpSolver::approximate_betas_3(const DistanceMatrix& l,
                                                                 const SquaredDistances& rho) {
  const std::optional<BoundedVector<5>> x = least_squares(l.leftCols<5>(), rho);
  if (!x) {
    return std::nullopt;
  }
  Betas betas = leading_betas((*x)(0), (*x)(1), (*x)(2));
  betas(2) = (*x)(3) / betas(0);
  return betas;
}

// β0 and β1 from the fitted β0², β0β1, β1²: the sign of β0² says which sign both squares came
// out with, and the sign of β0β1 fixes the sign of β0.
EpnpSolver::Betas EpnpSolver::leading_betas(double beta00, double beta01, double beta11) {
  Betas betas = Betas::Zero();
  if (beta00 < 0.0) {
    betas(0) = std::sqrt(-beta00);
    betas(1) = beta11 < 0.0 ? std::sqrt(-beta11) : 0.0;
  } else {
    betas(0) = std::sqrt(beta00);
    betas(1) = beta11 > 0.0 ? std::sqrt(beta11) : 0.0;
  }
  if (beta01 < 0.0) {
    betas(0) = -betas(0);
  }
  return betas;
}

// Gauss-Newton on r(β) = ρ − L·(β0², β0β1, β1², β0β2, β1β2, β2², β0β3, β1β3, β2β3, β3²), a fixed
// number of steps with no convergence test.
std::optional<EpnpSolver::Betas> EpnpSolver::refine_betas(const DistanceMatrix& l,
                                                          const SquaredDistances& rho,
                                                          Betas betas) {
  for (int iteration = 0; iteration < kGaussNewtonIterations; ++iteration) {
    const double b0 = betas(0);
    const double b1 = betas(1);
    const double b2 = betas(2);
    const double b3 = betas(3);
    SmallSystem jacobian(6, 4);
    BoundedVector<6> residual(6);
    for (int p = 0; p < 6; ++p) {
      jacobian(p, 0) = 2.0 * l(p, 0) * b0 + l(p, 1) * b1 + l(p, 3) * b2 + l(p, 6) * b3;
      jacobian(p, 1) = l(p, 1) * b0 + 2.0 * l(p, 2) * b1 + l(p, 4) * b2 + l(p, 7) * b3;
      jacobian(p, 2) = l(p, 3) * b0 + l(p, 4) * b1 + 2.0 * l(p, 5) * b2 + l(p, 8) * b3;
      jacobian(p, 3) = l(p, 6) * b0 + l(p, 7) * b1 + l(p, 8) * b2 + 2.0 * l(p, 9) * b3;
      residual(p) = rho(p) - (l(p, 0) * (b0 * b0) + l(p, 1) * (b0 * b1) + l(p, 2) * (b1 * b1) +
                              l(p, 3) * (b0 * b2) + l(p, 4) * (b1 * b2) + l(p, 5) * (b2 * b2) +
                              l(p, 6) * (b0 * b3) + l(p, 7) * (b1 * b3) + l(p, 8) * (b2 * b3) +
                              l(p, 9) * (b3 * b3));
    }
    const std::optional<BoundedVector<5>> delta = least_squares(jacobian, residual);
    if (!delta) {
      return std::nullopt;
    }
    betas += *delta;
  }
  return betas;
}

std::optional<EpnpSolver::Candidate> EpnpSolver::evaluate_candidate(const NullSpace& w,
                                                                    const Betas& betas) {
  camera_control_points_from_betas(w, betas);
  camera_points_from_alphas();
  fix_depth_sign();
  const std::optional<RigidTransform> pose = align_point_sets();
  if (!pose) {
    return std::nullopt;
  }
  return Candidate{*pose, mean_reprojection_error(*pose)};
}

// c'_j = Σ_k β_k·w_k[j].
void EpnpSolver::camera_control_points_from_betas(const NullSpace& w, const Betas& betas) {
  for (int j = 0; j < 4; ++j) {
    Eigen::Vector3d point = betas(0) * w.col(0).segment<3>(3 * j);
    for (int k = 1; k < 4; ++k) {
      point += betas(k) * w.col(k).segment<3>(3 * j);
    }
    camera_control_points.row(j) = point.transpose();
  }
}

// p'_i = Σ_j α_ij·c'_j.
void EpnpSolver::camera_points_from_alphas() {
  assert(correspondence_count >= kMinCorrespondences);
  for (std::size_t i = 0; i < static_cast<std::size_t>(correspondence_count); ++i) {
    Eigen::Vector3d point = alphas[4 * i] * camera_control_points.row(0).transpose();
    for (int j = 1; j < 4; ++j) {
      point += alphas[4 * i + j] * camera_control_points.row(j).transpose();
    }
    camera_points[3 * i] = point(0);
    camera_points[3 * i + 1] = point(1);
    camera_points[3 * i + 2] = point(2);
  }
}

// The null space fixes the control points only up to sign; the depth sign is fixed from the
// first point only, whatever the depths of the others.
void EpnpSolver::fix_depth_sign() {
  if (camera_points[2] < 0.0) {
    camera_control_points = -camera_control_points;
    for (double& coordinate : camera_points) {
      coordinate = -coordinate;
    }
  }
}

// The rotation and translation that best carry the model-space points onto the camera points
// (least squares, by the SVD of their cross-covariance).
std::optional<EpnpSolver::RigidTransform> EpnpSolver::align_point_sets() const {
  const Eigen::Index n = correspondence_count;
  assert(correspondence_count >= kMinCorrespondences);
  const Eigen::Map<const Eigen::Matrix3Xd> world(world_points.data(), 3, n);
  const Eigen::Map<const Eigen::Matrix3Xd> camera(camera_points.data(), 3, n);
  Eigen::Vector3d camera_sum = Eigen::Vector3d::Zero();
  Eigen::Vector3d world_sum = Eigen::Vector3d::Zero();
  for (Eigen::Index i = 0; i < n; ++i) {
    camera_sum += camera.col(i);
    world_sum += world.col(i);
  }
  const Eigen::Vector3d camera_mean = camera_sum / static_cast<double>(n);
  const Eigen::Vector3d world_mean = world_sum / static_cast<double>(n);

  Eigen::Matrix3d h = Eigen::Matrix3d::Zero();
  for (Eigen::Index i = 0; i < n; ++i) {
    h += (camera.col(i) - camera_mean) * (world.col(i) - world_mean).transpose();
  }
  const SquareSvd<3> svd(BoundedMatrix<3, 3>(h), Eigen::ComputeThinU | Eigen::ComputeThinV);
  if (svd.info() != Eigen::Success) {
    return std::nullopt;
  }
  RigidTransform pose;
  pose.rotation = svd.matrixU() * svd.matrixV().transpose();
  // A reflection is turned into a rotation by flipping the third row.
  if (pose.rotation.determinant() < 0.0) {
    pose.rotation.row(2) = -pose.rotation.row(2);
  }
  pose.translation = camera_mean - pose.rotation * world_mean;
  return pose;
}

// Mean pixel distance between the observed points and the model points projected by `pose`.
double EpnpSolver::mean_reprojection_error(const RigidTransform& pose) const {
  const Eigen::Index n = correspondence_count;
  assert(correspondence_count >= kMinCorrespondences);
  const Eigen::Map<const Eigen::Matrix3Xd> world(world_points.data(), 3, n);
  double sum = 0.0;
  for (Eigen::Index i = 0; i < n; ++i) {
    const Eigen::Vector3d camera_point = pose.rotation * world.col(i) + pose.translation;
    const double inverse_depth = 1.0 / camera_point(2);
    const double du = image_points[2 * i] - (cx + fx * camera_point(0) * inverse_depth);
    const double dv = image_points[2 * i + 1] - (cy + fy * camera_point(1) * inverse_depth);
    sum += std::sqrt(du * du + dv * dv);
  }
  return sum / static_cast<double>(n);
}

int EpnpSolver::choose_candidate(const std::array<double, 3>& errors) {
  int chosen = 0;
  if (errors[1] < errors[chosen]) {
    chosen = 1;
  }
  if (errors[2] < errors[chosen]) {
    chosen = 2;
  }
  return chosen;
}

}  // namespace facefit
