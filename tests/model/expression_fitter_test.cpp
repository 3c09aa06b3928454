#include "model/expression_fitter.h"

#include <gtest/gtest.h>

#include "support/test_models.h"

namespace facefit {
namespace {

void expect_reset_state(const ExpressionFitter& fitter, const FaceModel& model) {
  EXPECT_EQ(fitter.pose, PoseMatrix::Identity());
  EXPECT_TRUE(fitter.identity_coeffs.isZero(0.0f));
  EXPECT_TRUE(fitter.expression_coeffs.isZero(0.0f));
  EXPECT_EQ(fitter.identity_coeffs.size(), 100);
  EXPECT_EQ(fitter.expression_coeffs.size(), 48);
  EXPECT_EQ(fitter.vertices, model.mean_shape);
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    EXPECT_EQ(fitter.landmark_bindings[landmark], model.contour_candidates[landmark].front())
        << "contour landmark " << landmark;
  }
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    EXPECT_EQ(fitter.landmark_bindings[kFirstInnerLandmark + inner], model.fixed_bindings[inner])
        << "inner landmark " << kFirstInnerLandmark + inner;
  }
}

TEST(ExpressionFitter, ConstructionSizesMembersAndResets) {
  const auto model = std::make_shared<FaceModel>(testing::small_fitting_model(9));
  const ExpressionFitter fitter(model);
  expect_reset_state(fitter, *model);
  EXPECT_EQ(fitter.vertex_weights.size(), 9);
  EXPECT_TRUE((fitter.vertex_weights.array() == 1.0f).all());
  EXPECT_TRUE((fitter.landmark_weights.array() == 1.0f).all());
  EXPECT_TRUE((fitter.coeff_landmark_weights.array() == 1.0f).all());
  EXPECT_TRUE((fitter.coeff_landmark_weights_sqrt.array() == 1.0f).all());
  EXPECT_TRUE((fitter.landmark_base_weights.array() == 1.0f).all());
  EXPECT_TRUE((fitter.identity_prior_weights.array() == 1.0f).all());
  EXPECT_EQ(fitter.landmark_bindings[5], model->contour_candidates[5].front());
  EXPECT_EQ(fitter.landmark_bindings[40], model->fixed_bindings[3]);
}

TEST(ExpressionFitter, ResetRestoresFitStateAndKeepsFrameInputs) {
  const auto model = std::make_shared<FaceModel>(testing::small_fitting_model(9));
  ExpressionFitter fitter(model);
  fitter.pose(1, 3) = 3.0f;
  fitter.identity_coeffs[7] = 0.5f;
  fitter.expression_coeffs[47] = 0.25f;
  fitter.vertices[4] += 1.0f;
  fitter.landmark_bindings[3] = {0.0f, 0.0f, 1, 1, 1};
  fitter.landmark_weights[90] = 2.0f;
  fitter.face_size = 321;
  fitter.observed_landmarks(0, 2) = 8.0f;
  fitter.camera = {500.0f, 500.0f, 320.0f, 240.0f};

  fitter.reset();
  expect_reset_state(fitter, *model);
  EXPECT_EQ(fitter.landmark_weights[90], 2.0f);
  EXPECT_EQ(fitter.face_size, 321);
  EXPECT_EQ(fitter.observed_landmarks(0, 2), 8.0f);
  EXPECT_EQ(fitter.camera.cx, 320.0f);
}

}  // namespace
}  // namespace facefit
