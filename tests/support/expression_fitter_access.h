/*
 * Hands tests references to the internal state of an ExpressionFitter, so a write through one
 * changes the fitter itself, with no copy and nothing recomputed. The paired overloads follow the
 * constness of the fitter passed in: a mutable fitter gives a writable reference, a const one a
 * read-only view. place_mesh differs in that it converts its argument before storing it. No
 * reference may be used after its fitter is gone.
 */
#pragma once

#include <cstdint>

#include <Eigen/Core>

#include "model/expression_fitter.h"

namespace facefit {

// Access to a fitter's state, for tests that put one stage in a chosen situation.
class ExpressionFitterTestAccess {
 public:
  // There is no mutable form: a test can see which model the fitter shares but cannot swap it.
  static const std::shared_ptr<const FaceModel>& model(const ExpressionFitter& fitter) {
    return fitter.model_;
  }
  static PoseMatrix& pose(ExpressionFitter& fitter) { return fitter.pose_; }
  static const PoseMatrix& pose(const ExpressionFitter& fitter) { return fitter.pose_; }
  // Holds the covered rows alone, so a whole mesh goes in through place_mesh.
  static Eigen::VectorXf& vertices(ExpressionFitter& fitter) { return fitter.vertices_; }
  static const Eigen::VectorXf& vertices(const ExpressionFitter& fitter) {
    return fitter.vertices_;
  }
  static Eigen::VectorXf& identity_coeffs(ExpressionFitter& fitter) {
    return fitter.identity_coeffs_;
  }
  static const Eigen::VectorXf& identity_coeffs(const ExpressionFitter& fitter) {
    return fitter.identity_coeffs_;
  }
  static Eigen::VectorXf& expression_coeffs(ExpressionFitter& fitter) {
    return fitter.expression_coeffs_;
  }
  static const Eigen::VectorXf& expression_coeffs(const ExpressionFitter& fitter) {
    return fitter.expression_coeffs_;
  }
  static ObservedLandmarks& observed_landmarks(ExpressionFitter& fitter) {
    return fitter.observed_landmarks_;
  }
  static const ObservedLandmarks& observed_landmarks(const ExpressionFitter& fitter) {
    return fitter.observed_landmarks_;
  }
  static std::int32_t& face_size(ExpressionFitter& fitter) { return fitter.face_size_; }
  static const std::int32_t& face_size(const ExpressionFitter& fitter) { return fitter.face_size_; }
  static LandmarkBindings& landmark_bindings(ExpressionFitter& fitter) {
    return fitter.landmark_bindings_;
  }
  static const LandmarkBindings& landmark_bindings(const ExpressionFitter& fitter) {
    return fitter.landmark_bindings_;
  }
  static LandmarkVector& landmark_weights(ExpressionFitter& fitter) {
    return fitter.landmark_weights_;
  }
  static const LandmarkVector& landmark_weights(const ExpressionFitter& fitter) {
    return fitter.landmark_weights_;
  }
  static LandmarkVector& landmark_confidence(ExpressionFitter& fitter) {
    return fitter.landmark_confidence_;
  }

  // Sets the current mesh from a whole mesh (3V floats, vertex k at 3k..3k+2).
  static void place_mesh(ExpressionFitter& fitter, const Eigen::VectorXf& whole_mesh) {
    // Changes vertices_ and nothing else: the coefficients keep their values and need not describe
    // the mesh placed here.
    fitter.vertices_ = fitter.covered_.covered.rows_of(whole_mesh);
  }
};

}  // namespace facefit
