/*
 * Holds the fitter's state and keeps its mesh in step with the coefficients. Construction
 * restricts the model to the covered vertices, sizes the vectors and resets; afterwards each
 * coefficient setter recomputes the mesh, while camera and pose leave it alone.
 */
#include "model/expression_fitter.h"

#include <cassert>
#include <utility>

#include "model/landmark_bindings.h"

namespace facefit {

// The covered mesh is built from model_, so model_ must stay declared before covered_.
ExpressionFitter::ExpressionFitter(std::shared_ptr<const FaceModel> face_model,
                                   MeshCoverage coverage)
    : model_(std::move(face_model)),
      covered_(cover_mesh(*model_, coverage)),
      camera_{0.0f, 0.0f, 0.0f, 0.0f},
      camera_matrix_(CameraMatrix::Zero()),
      observed_landmarks_(ObservedLandmarks::Zero()),
      face_size_(0),
      landmark_bindings_{} {
  landmark_confidence_.setOnes();
  landmark_weights_.setOnes();
  vertex_weights_.setOnes(static_cast<Eigen::Index>(covered_.weighted.vertices.size()));
  identity_coeffs_.resize(model_->identity_basis.cols());
  expression_coeffs_.resize(model_->expression_basis.cols());
  // Comes last because setZero keeps a vector's size, so the coefficients must be sized by now.
  reset();
}

// Camera, landmarks, confidences and fitting weights keep their values here. With zero
// coefficients the mesh is the mean shape, so no basis product is needed.
void ExpressionFitter::reset() {
  pose_.setIdentity();
  identity_coeffs_.setZero();
  expression_coeffs_.setZero();
  landmark_bindings_ = start_bindings(*model_);
  vertices_ = covered_.mean_shape;
}

void ExpressionFitter::set_camera(const CameraIntrinsics& intrinsics) {
  camera_ = intrinsics;
  camera_matrix_ = make_camera_matrix(camera_);
}

void ExpressionFitter::set_pose(const PoseMatrix& pose) {
  pose_ = pose;
}

void ExpressionFitter::set_identity_coeffs(const Eigen::VectorXf& identity_coeffs) {
  assert(identity_coeffs.size() == identity_coeffs_.size());
  identity_coeffs_ = identity_coeffs;
  rebuild_mesh();
}

void ExpressionFitter::set_expression_coeffs(const Eigen::VectorXf& expression_coeffs) {
  assert(expression_coeffs.size() == expression_coeffs_.size());
  expression_coeffs_ = expression_coeffs;
  rebuild_mesh();
}

void ExpressionFitter::rebuild_mesh() {
  // Starting again from the mean shape keeps rounding errors from building up over repeated calls.
  vertices_ = covered_.mean_shape;
  // noalias skips a temporary, which is valid because vertices_ does not appear in the product.
  vertices_.noalias() += covered_.identity_basis * identity_coeffs_;
  vertices_.noalias() += covered_.expression_basis * expression_coeffs_;
}

}  // namespace facefit
