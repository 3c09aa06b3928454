#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include <Eigen/Core>

#include "model/pose_matrix.h"

namespace facefit {

class EpnpSolverTestAccess;

// EPnP: the rigid pose [R t] that carries n model-space points p_i into camera space so that
// their pinhole projections u = cx + fx·X/Z, v = cy + fy·Y/Z land on the observed pixels.
// Every point is a fixed barycentric combination of four control points; the camera-space
// control points lie in the span of the four smallest singular vectors of the 2n×12 projection
// system, and their scale is taken from three approximations of the control-point distances,
// each refined by five Gauss-Newton steps. The candidate with the smallest mean reprojection
// error (pixels) is returned. All arithmetic is in double; only the result is float.
//
// Preconditions for a meaningful pose: n >= 4 points, not coplanar, in front of the camera.
// There is no pose when
//   - n <= 3, or any coordinate or intrinsic is NaN or infinite: the solver is left untouched;
//   - the control points do not span space (coplanar, collinear or coincident points give a zero
//     or non-finite determinant of the barycentric system), or a decomposition reports
//     non-finite input: the solver holds this call's correspondences;
//   - the chosen pose has an element that is not finite once rounded to float.
class EpnpSolver {
 public:
  // model_points: n triples (x, y, z); image_pixels: n pairs (u, v) in pixels, same order;
  // intrinsics: fx, fy, cx, cy in pixels. The pose maps model space to camera space; nothing when
  // there is none (above).
  std::optional<PoseMatrix> estimate_pose(const float* model_points, const float* image_pixels,
                                          const float* intrinsics, std::int32_t n);

  // The state left by the last call that took correspondences.
  std::array<double, 4> stored_intrinsics() const { return {fx, fy, cx, cy}; }
  std::int32_t stored_correspondence_count() const { return correspondence_count; }
  const std::vector<double>& stored_world_points() const { return world_points; }
  const std::vector<double>& stored_image_points() const { return image_points; }
  const std::vector<double>& stored_alphas() const { return alphas; }
  const std::vector<double>& stored_camera_points() const { return camera_points; }
  const Eigen::Matrix<double, 4, 3>& stored_world_control_points() const {
    return world_control_points;
  }

 private:
  friend class EpnpSolverTestAccess;

  struct RigidTransform {
    Eigen::Matrix3d rotation;
    Eigen::Vector3d translation;
  };
  // Column k is the null-space vector w_k: four 3-vectors, one per control point.
  using NullSpace = Eigen::Matrix<double, 12, 4>;
  using DistanceMatrix = Eigen::Matrix<double, 6, 10>;
  using SquaredDistances = Eigen::Matrix<double, 6, 1>;
  using Betas = Eigen::Vector4d;
  struct Candidate {
    RigidTransform pose;
    double error;  // mean reprojection error, pixels
  };

  static bool inputs_are_finite(const float* model_points, const float* image_pixels,
                                const float* intrinsics, std::int32_t n);
  void take_correspondences(const float* model_points, const float* image_pixels,
                            const float* intrinsics, std::int32_t n);

  std::optional<RigidTransform> solve_rotation_translation();
  bool place_control_points();
  bool compute_alphas();
  Eigen::MatrixXd projection_matrix() const;
  static std::optional<NullSpace> null_space(const Eigen::MatrixXd& m);
  static DistanceMatrix distance_matrix(const NullSpace& w);
  SquaredDistances control_point_distances() const;
  static std::optional<Betas> approximate_betas_1(const DistanceMatrix& l,
                                                  const SquaredDistances& rho);
  static std::optional<Betas> approximate_betas_2(const DistanceMatrix& l,
                                                  const SquaredDistances& rho);
  static std::optional<Betas> approximate_betas_3(const DistanceMatrix& l,
                                                  const SquaredDistances& rho);
  static Betas leading_betas(double beta00, double beta01, double beta11);
  static std::optional<Betas> refine_betas(const DistanceMatrix& l, const SquaredDistances& rho,
                                           Betas betas);

  std::optional<Candidate> evaluate_candidate(const NullSpace& w, const Betas& betas);
  void camera_control_points_from_betas(const NullSpace& w, const Betas& betas);
  void camera_points_from_alphas();
  void fix_depth_sign();
  std::optional<RigidTransform> align_point_sets() const;
  double mean_reprojection_error(const RigidTransform& pose) const;
  // 0-based index of the chosen candidate; a later candidate must be strictly better.
  static int choose_candidate(const std::array<double, 3>& errors);

  double fx = 0.0;
  double fy = 0.0;
  double cx = 0.0;
  double cy = 0.0;
  std::int32_t correspondence_count = 0;
  std::vector<double> world_points;   // x, y, z per correspondence, model space
  std::vector<double> image_points;   // u, v per correspondence, pixels
  std::vector<double> alphas;         // α_i0..α_i3 per correspondence
  std::vector<double> camera_points;  // x, y, z per correspondence, candidate being evaluated
  Eigen::Matrix<double, 4, 3> world_control_points;   // row j = c_j, model space
  Eigen::Matrix<double, 4, 3> camera_control_points;  // row j = c'_j, candidate being evaluated
};

}  // namespace facefit
