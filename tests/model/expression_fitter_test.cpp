/*
 * Checks which parts of an ExpressionFitter reset() puts back and which it leaves alone. The test
 * access class reads and overwrites the fitter's internal state, and expect_reset_state describes
 * the state expected both after construction and after a reset.
 */
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"

#include <gtest/gtest.h>

#include "support/test_models.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

// Comparing the vertices with the complete mean shape requires a fitter that holds all of the
// model's vertices in model order, as it does for the small models used here.
void expect_reset_state(const ExpressionFitter& fitter, const FaceModel& model) {
  EXPECT_EQ(Access::pose(fitter), PoseMatrix::Identity());
  // A tolerance of zero makes this an exact test, so a small leftover coefficient fails too.
  EXPECT_TRUE(Access::identity_coeffs(fitter).isZero(0.0f));
  EXPECT_TRUE(Access::expression_coeffs(fitter).isZero(0.0f));
  EXPECT_EQ(Access::identity_coeffs(fitter).size(), 100);
  EXPECT_EQ(Access::expression_coeffs(fitter).size(), 48);
  EXPECT_EQ(Access::vertices(fitter), model.mean_shape);
  // A contour landmark has a list of candidate points and starts on the first; an inner landmark
  // has one fixed binding.
  for (int landmark = 0; landmark < kContourLandmarkCount; ++landmark) {
    EXPECT_EQ(Access::landmark_bindings(fitter)[landmark],
              model.contour_candidates[landmark].front())
        << "contour landmark " << landmark;
  }
  for (int inner = 0; inner < kInnerLandmarkCount; ++inner) {
    EXPECT_EQ(Access::landmark_bindings(fitter)[kFirstInnerLandmark + inner],
              model.fixed_bindings[inner])
        << "inner landmark " << kFirstInnerLandmark + inner;
  }
}

TEST(ExpressionFitter, ConstructionSizesMembersAndResets) {
  const auto model = std::make_shared<FaceModel>(testing::small_fitting_model(9));
  const ExpressionFitter fitter(model);
  expect_reset_state(fitter, *model);
  EXPECT_EQ(fitter.vertex_weights().size(), 9);
  EXPECT_TRUE((fitter.vertex_weights().array() == 1.0f).all());
  EXPECT_TRUE((Access::landmark_weights(fitter).array() == 1.0f).all());
  EXPECT_TRUE((fitter.landmark_confidence().array() == 1.0f).all());
  // Literal indices check the landmark numbering apart from the constants: inner landmarks start
  // at 37, so landmark 40 uses fixed binding 40 - 37 = 3.
  EXPECT_EQ(Access::landmark_bindings(fitter)[5], model->contour_candidates[5].front());
  EXPECT_EQ(Access::landmark_bindings(fitter)[40], model->fixed_bindings[3]);
}

TEST(ExpressionFitter, ResetRestoresFitStateAndKeepsFrameInputs) {
  const auto model = std::make_shared<FaceModel>(testing::small_fitting_model(9));
  ExpressionFitter fitter(model);
  // The values from here to the landmark binding belong to the fit, and each is moved off its
  // reset value so that a member reset() forgets is noticed. The values after them are frame
  // inputs.
  Access::pose(fitter)(1, 3) = 3.0f;
  Access::identity_coeffs(fitter)[7] = 0.5f;
  Access::expression_coeffs(fitter)[47] = 0.25f;
  Access::vertices(fitter)[4] += 1.0f;
  Access::landmark_bindings(fitter)[3] = {0.0f, 0.0f, 1, 1, 1};
  Access::landmark_weights(fitter)[90] = 2.0f;
  Access::face_size(fitter) = 321;
  Access::observed_landmarks(fitter)(0, 2) = 8.0f;
  fitter.set_camera({500.0f, 500.0f, 320.0f, 240.0f});

  fitter.reset();
  expect_reset_state(fitter, *model);
  // These must still hold what was set above; a reset that cleared them would lose the input of
  // the current frame.
  EXPECT_EQ(Access::landmark_weights(fitter)[90], 2.0f);
  EXPECT_EQ(Access::face_size(fitter), 321);
  EXPECT_EQ(Access::observed_landmarks(fitter)(0, 2), 8.0f);
  EXPECT_EQ(fitter.camera().cx, 320.0f);
}

}  // namespace
}  // namespace facefit
