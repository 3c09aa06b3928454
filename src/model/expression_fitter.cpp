#include "model/expression_fitter.h"

#include <cmath>
#include <utility>

namespace facefit {

ExpressionFitter::ExpressionFitter(std::shared_ptr<const FaceModel> face_model)
    : model(std::move(face_model)),
      camera{0.0f, 0.0f, 0.0f, 0.0f},
      camera_matrix(Eigen::Matrix3f::Zero()),
      observed_landmarks(ObservedLandmarks::Zero()),
      face_size(0),
      landmark_bindings{} {
  coeff_landmark_weights.setOnes();
  identity_prior_weights.setOnes();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    landmark_weights[landmark] = 1.0f;
    coeff_landmark_weights_sqrt[landmark] = std::sqrt(coeff_landmark_weights[landmark]);
  }
  const Eigen::Index vertex_count = model->mean_shape.size() / 3;
  vertex_weights.setOnes(vertex_count);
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
  vertices = model->mean_shape;
}

}  // namespace facefit
