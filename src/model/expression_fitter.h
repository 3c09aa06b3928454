#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <Eigen/Core>

#include "geometry/camera.h"
#include "model/face_model.h"
#include "model/landmark_layout.h"
#include "model/surface_point.h"
#include "pose/pose_matrix.h"

namespace facefit {

constexpr int kIdentityPriorCount = 100;

// The two regularisation weights of the fitting driver, in this order.
struct RegularizationWeights {
  float expression_weight;
  float identity_weight;
};

enum class FitOutcome { accepted, rejected };

// Which vertices the fitter keeps a mesh for. The fit reads the mesh only at the vertices of the
// first 80 fixed bindings and of every candidate of the first 37 contour lists, so by default it
// keeps just those; the whole mesh gives the same results and is there for tests that compare.
enum class MeshCoverage { fitted_vertices, whole_mesh };

using VertexMajorBasis = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
using LandmarkVector = Eigen::Matrix<float, kLandmarkCount, 1>;
using ObservedLandmarks = Eigen::Matrix<float, 2, kLandmarkCount>;  // pixels, column per landmark

// The state behind one handle: the shared model, the current frame's inputs, the fitting weights,
// the current mesh and the three results of a fit (pose, identity and expression coefficients).
//
// The mesh is kept at the covered vertices only: `covered_vertices` lists them (model vertex
// indices, increasing), `vertices` holds their positions (covered vertex j at 3j, 3j+1, 3j+2),
// and the mean shape and both bases are kept restricted to the same rows. Invariant after every
// reset and coefficient step, row for row of the covered vertices:
//   vertices == mean_shape + identity_basis · identity_coeffs + expression_basis ·
//   expression_coeffs
// Each stage of the fit is one method; they are defined next to the algorithm they implement.
class ExpressionFitter {
 public:
  // Sizes every member from the model and ends with reset(). The model must meet the fitter's
  // contract (see model_contract.h).
  explicit ExpressionFitter(std::shared_ptr<const FaceModel> face_model,
                            MeshCoverage coverage = MeshCoverage::fitted_vertices);

  // Identity pose, zero coefficients, mesh equal to the mean shape, landmark bindings at their
  // start values (first contour candidate of each list, fixed inner bindings).
  void reset();

  // One complete fit of one frame: 122 (x, y) points and the frame's intrinsics. A frame is
  // rejected when it cannot be fitted (see run_fit_schedule) or when the finished fit fails the
  // acceptance check of interface/fit_acceptance.h; the fitter is then left reset.
  FitOutcome fit_frame(const float* frame_points, const CameraIntrinsics& intrinsics);

  // fit_frame without the final acceptance check: rejects only frames it cannot fit at all (face
  // size out of range, non-finite input, focal lengths not positive, results not finite) and
  // otherwise leaves the fit's final state, good or bad. For tools that study the check.
  FitOutcome run_fit_schedule(const float* frame_points, const CameraIntrinsics& intrinsics);

  // Frame intake: the 117 used points into observed_landmarks, and face_size.
  void take_landmarks(const float* frame_points);

  // Position of a binding (model vertex indices) on the current mesh, in model space.
  Eigen::Vector3f evaluate_surface_point(const SurfacePoint& point) const;

  // The binding with its vertex indices replaced by covered-vertex indices, for the rows of
  // `vertices` and of the covered bases.
  SurfacePoint covered_point(const SurfacePoint& point) const;

  // Sets the current mesh from a whole mesh (3V floats, vertex k at 3k..3k+2).
  void place_mesh(const Eigen::VectorXf& whole_mesh);

  // Re-binds the 37 outline landmarks to the candidate farthest out on its side under `pose`.
  void update_contour_bindings();

  // Landmark weights of the pose refinement, from how far the expression moves the mesh.
  void update_fitting_weights();

  // (255 / face_size)², the scale of the landmark terms.
  float squared_face_scale() const;

  // EPnP on the 80 inner landmarks of the current mesh.
  void estimate_initial_pose();

  // Up to five Gauss-Newton steps on the rigid pose.
  void refine_pose();

  // One regularised Gauss-Newton step on the identity coefficients.
  void update_identity_coeffs(const float* weight);

  // One regularised Gauss-Newton step on the expression coefficients.
  void update_expression_coeffs(const RegularizationWeights* weights);

  const FaceModel& face_model() const { return *model; }

  std::shared_ptr<const FaceModel> model;
  std::vector<std::int32_t> covered_vertices;
  std::vector<std::int32_t> covered_index_of_vertex;  // per model vertex; -1 when not covered
  Eigen::VectorXf covered_mean_shape;
  Eigen::MatrixXf covered_identity_basis;
  Eigen::MatrixXf covered_expression_basis;
  // The same bases with each row contiguous, so a vertex's three rows are one run of memory when
  // the design matrices are built.
  VertexMajorBasis covered_identity_rows;
  VertexMajorBasis covered_expression_rows;
  // The covered vertices under the bindings of landmarks 93..112, whose expression displacement
  // sets those landmarks' pose weights, with the mean shape and identity basis at their rows.
  std::vector<std::int32_t> weighted_vertices;          // covered vertex indices, increasing
  std::vector<std::int32_t> weighted_index_of_covered;  // per covered vertex; -1 when not weighted
  Eigen::VectorXf weighted_mean_shape;
  Eigen::MatrixXf weighted_identity_basis;
  CameraIntrinsics camera;
  Eigen::Matrix3f camera_matrix;
  ObservedLandmarks observed_landmarks;
  std::int32_t face_size;
  std::array<SurfacePoint, kLandmarkCount> landmark_bindings;
  LandmarkVector coeff_landmark_weights;
  LandmarkVector coeff_landmark_weights_sqrt;
  LandmarkVector landmark_weights;
  Eigen::VectorXf vertex_weights;  // per weighted vertex
  LandmarkVector landmark_base_weights;
  Eigen::Matrix<float, kIdentityPriorCount, 1> identity_prior_weights;
  Eigen::VectorXf vertices;  // the current mesh at the covered vertices
  PoseMatrix pose;
  Eigen::VectorXf identity_coeffs;
  Eigen::VectorXf expression_coeffs;
};

}  // namespace facefit
