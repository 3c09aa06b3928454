// What the fit makes of one expression at 0.8 on a neutral, frontal face with exact landmarks.
//
// An expression that moves the landmarks far (eye closing, jaw opening: 11 to 18 px here) comes
// back at about 0.79. Others come back near 0 although the landmarks show them: the sparsity term
// weighs a coefficient at 0 with 1000·λ, so a coefficient leaves 0 only slowly, and ten iterations
// with λ relaxing from 120/48 to its floor 1/48 are not enough for one whose landmarks move a few
// pixels (the identity step, which runs first, also explains part of the shape). That is the
// fit's regularisation, not a wrong derivative: more iterations at the floor weight bring the
// same coefficients most of the way back.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"
#include "report/head_pose.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {
namespace {

constexpr float kTruth = 0.8f;

struct RecoveryCase {
  int expression;
  float min_fitted;
  float max_fitted;
};

class ExpressionRecoveryTest : public ::testing::Test {
 protected:
  // A fitter left with the fit of the frame showing `expression` at 0.8.
  std::unique_ptr<ExpressionFitter> fitted(int expression) const {
    tools::GroundTruth truth =
        tools::neutral_ground_truth(*model, tools::HeadPose{0.0, 0.0, 0.0, {0.0, 0.0, 60.0}},
                                    {1000.0f, 1000.0f, 640.0f, 360.0f}, 1280, 720);
    truth.expression_coeffs[expression] = kTruth;
    frame = tools::synthesise_frame(model, truth);
    auto fitter = std::make_unique<ExpressionFitter>(model);
    EXPECT_EQ(fitter->fit_frame(frame.points, camera()), FitOutcome::accepted);
    return fitter;
  }

  CameraIntrinsics camera() const { return {frame.fx, frame.fy, frame.cx, frame.cy}; }

  std::shared_ptr<const FaceModel> model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({2000, 3, false}));
  mutable FitFrame frame{};
};

TEST_F(ExpressionRecoveryTest, StrongExpressionsComeBackAndFaintOnesStayNearZero) {
  const RecoveryCase cases[] = {
      {tools::kEyeCloseRight, 0.75f, 0.85f},   // measured 0.793
      {tools::kJawOpen, 0.75f, 0.85f},         // measured 0.792
      {tools::kMouthDimpleLeft, 0.0f, 0.05f},  // measured 0.000
      {tools::kMouthRollUpper, 0.0f, 0.05f},   // measured 0.001
      {tools::kUpperLipUpRight, 0.0f, 0.05f},  // measured 0.030
      {tools::kNoseSneerRight, 0.0f, 0.05f},   // measured 0.001
      {tools::kEyesLookDown, 0.0f, 0.05f},     // measured 0.001
  };
  for (const RecoveryCase& c : cases) {
    const auto fitter = fitted(c.expression);
    const float recovered = fitter->expression_coeffs()[c.expression];
    EXPECT_GE(recovered, c.min_fitted) << "expression " << c.expression;
    EXPECT_LE(recovered, c.max_fitted) << "expression " << c.expression;
  }
}

TEST_F(ExpressionRecoveryTest, FaintExpressionsReturnWithMoreIterationsAtTheFloorWeight) {
  for (const int expression : {tools::kUpperLipUpRight, tools::kNoseSneerRight}) {
    const auto fitter = fitted(expression);
    ASSERT_LT(fitter->expression_coeffs()[expression], 0.05f);
    RegularizationWeights floor{kRegularizationFloor, kRegularizationFloor};
    for (int iteration = 0; iteration < 30; ++iteration) {
      fitter->run_iteration(floor, {/*identity=*/false, /*expression=*/true});
    }
    ASSERT_EQ(floor.expression_weight, kRegularizationFloor);
    // Measured 0.671 and 0.401.
    EXPECT_GT(fitter->expression_coeffs()[expression], 0.3f) << "expression " << expression;
  }
}

}  // namespace
}  // namespace facefit
