/*
 * Tests the iterative refinement of a head pose on landmarks, first through the fitter and then
 * step by step. The fixture gives the fitter observations projected under a known pose; each case
 * sets a starting pose or weights, calls refine_pose and looks at where the pose ends up. The
 * later tests take the parts on their own: the assembled Jacobian and residuals, the stop test,
 * and the way a six-component step is applied to a pose.
 */
#include "pose/pose_refinement.h"

#include <gtest/gtest.h>

#include <random>

#include <Eigen/Geometry>

#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "support/landmark_scene.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

const CameraIntrinsics kCamera{900.0f, 900.0f, 640.0f, 360.0f};

class PoseRefinementTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fitter.set_camera(kCamera);
    Access::face_size(fitter) = 300;
    Access::observed_landmarks(fitter) = testing::project_landmarks(fitter, truth, kCamera);
  }

  // Declared ahead of the fitter, which is initialised from it.
  std::shared_ptr<const FaceModel> model =
      std::make_shared<FaceModel>(testing::landmark_cloud_model(11));
  ExpressionFitter fitter{model};
  PoseMatrix truth = testing::head_pose(25.0f, -10.0f, 5.0f, {2.0f, -1.0f, 60.0f});
};

TEST_F(PoseRefinementTest, ConvergesToThePoseThatReprojectsExactly) {
  // The start is off by 4, 3 and 2 degrees and by about 3.2 units of translation, mostly in depth.
  Access::pose(fitter) = testing::head_pose(21.0f, -7.0f, 3.0f, {2.8f, -0.4f, 63.0f});
  fitter.refine_pose();
  EXPECT_LT(testing::rotation_error_degrees(Access::pose(fitter), truth), 0.01);
  EXPECT_LT(testing::translation_error(Access::pose(fitter), truth), 0.02);
  EXPECT_EQ(Access::pose(fitter).row(3), Eigen::RowVector4f(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(PoseRefinementTest, DoubledWeightsPullTheirLandmarksHarder) {
  // Move the eye landmarks' observations: with their weight doubled the refined pose follows them
  // further than with equal weights.
  for (int landmark = 57; landmark <= 80; ++landmark) {
    // Only x moves, by 6 px, for landmarks 57 to 80. These are the same 24 that segment<24>(57)
    // weights below, and the two ranges must stay in step.
    Access::observed_landmarks(fitter)(0, landmark) += 6.0f;
  }
  const auto shift_after_refinement = [&](float eye_weight) {
    // Pose and weights are both reset on each call, so the two runs compared below do not affect
    // each other and may be evaluated in either order.
    Access::pose(fitter) = truth;
    Access::landmark_weights(fitter).setOnes();
    Access::landmark_weights(fitter).segment<24>(57).setConstant(eye_weight);
    fitter.refine_pose();
    return testing::translation_error(Access::pose(fitter), truth);
  };
  EXPECT_GT(shift_after_refinement(2.0f), 1.5 * shift_after_refinement(1.0f));
}

TEST_F(PoseRefinementTest, ExactPoseOrZeroWeightsLeaveThePoseUnchanged) {
  Access::pose(fitter) = truth;
  Access::observed_landmarks(fitter) = testing::project_landmarks(fitter, truth, kCamera);
  const PoseMatrix before = Access::pose(fitter);
  fitter.refine_pose();
  EXPECT_EQ(Access::pose(fitter), before)
      << "the first step is below the stop test and is not applied";

  // This pose is well away from the true one, so the residuals are large and only the zero
  // confidence keeps it in place. The solve then has nothing but zero pivots and must return zeros
  // instead of dividing by them.
  Access::pose(fitter) = testing::head_pose(0.0f, 0.0f, 0.0f, {0.0f, 0.0f, 50.0f});
  Access::landmark_confidence(fitter).setZero();
  const PoseMatrix unweighted = Access::pose(fitter);
  fitter.refine_pose();
  EXPECT_EQ(Access::pose(fitter), unweighted)
      << "every pivot is zero, so every step component is zero";
}

TEST_F(PoseRefinementTest, BottomRowIsNeverChanged) {
  Access::pose(fitter) = testing::head_pose(20.0f, -8.0f, 4.0f, {2.5f, -0.5f, 62.0f});
  // Values no rigid transform would have, so that rewriting the row as 0, 0, 0, 1 or including it
  // in the matrix product would show. The start is off the true pose, so steps really are applied.
  Access::pose(fitter).row(3) << 0.5f, -2.0f, 3.0f, 7.0f;
  fitter.refine_pose();
  EXPECT_EQ(Access::pose(fitter).row(3), Eigen::RowVector4f(0.5f, -2.0f, 3.0f, 7.0f));
}

// The assembled Jacobian against central differences of the assembled residuals, on a general
// pose and camera with unequal weights: a sign, index or weight error in one column shows.
TEST(PoseJacobian, MatchesCentralDifferencesOfTheResiduals) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-8.0f, 8.0f);
  std::uniform_real_distribution<float> weight(0.5f, 2.0f);
  // The two focal lengths differ, so a mix-up of the x and y rows would change the numbers.
  PoseProblem problem{{910.0f, 870.0f, 633.0f, 351.0f}, {}, {}, {}, {}, 0.7f};
  for (int i = 0; i < kLandmarkCount; ++i) {
    problem.model_points[i] = {coordinate(random), coordinate(random), coordinate(random)};
    problem.observed.col(i) =
        Eigen::Vector2f(600.0f + coordinate(random), 380.0f + coordinate(random));
    problem.confidence[i] = weight(random);
    problem.landmark_weights[i] = weight(random);
  }
  const PoseMatrix pose = testing::head_pose(23.0f, -11.0f, 7.0f, {3.0f, -2.0f, 60.0f});
  PoseJacobian jacobian;
  PoseResiduals residuals;
  assemble_pose_system(problem, pose, jacobian, residuals);

  // Steps of 2e-3 rad and 0.1 cm: the float rounding of residuals of a few hundred pixels stays
  // below 0.1 % of each column, and the truncation error further below.
  const float steps[6] = {2e-3f, 2e-3f, 2e-3f, 0.1f, 0.1f, 0.1f};
  PoseJacobian numeric;
  for (int k = 0; k < 6; ++k) {
    PoseStep step = PoseStep::Zero();
    step[k] = steps[k];
    // The step is applied in place, so each direction needs its own copy of the pose.
    PoseMatrix forward = pose;
    PoseMatrix backward = pose;
    apply_pose_step(step, forward);
    apply_pose_step(-step, backward);
    PoseJacobian unused;
    PoseResiduals ahead;
    PoseResiduals behind;
    assemble_pose_system(problem, forward, unused, ahead);
    assemble_pose_system(problem, backward, unused, behind);
    // (f(+h) - f(-h)) / 2h: the observations cancel in the difference, and the error shrinks with
    // h². For a rotation column the divisor is 0.004.
    numeric.col(k) = (ahead - behind).cast<float>() / (2.0f * steps[k]);
  }
  for (int k = 0; k < 6; ++k) {
    const float scale = jacobian.col(k).cwiseAbs().maxCoeff();
    // Without this, a column that is zero in both matrices would give a zero difference and hide a
    // missing derivative.
    EXPECT_GT(scale, 1.0f) << "column " << k << " must carry signal";
    EXPECT_LT((numeric.col(k) - jacobian.col(k)).cwiseAbs().maxCoeff(), 2e-3f * scale)
        << "column " << k;
  }
}

TEST(PoseStep, StopsOnlyWhenBothRotationAndTranslationAreSmall) {
  struct StepCase {
    float rotation_norm;
    float translation_norm;
    bool negligible;
  };
  // The limits are exclusive: a rotation norm of 0.001 or a translation norm of 0.01 already
  // counts as a real step, while 0.0009 together with 0.0099 does not.
  const StepCase cases[] = {
      {0.0009f, 0.011f, false}, {0.0011f, 0.0f, false}, {0.0009f, 0.0099f, true},
      {0.0f, 0.0f, true},       {0.001f, 0.0f, false},  {0.0f, 0.01f, false},
  };
  for (const StepCase& c : cases) {
    PoseStep step;
    // Since 0.6² + 0.8² = 1, the rotation part has exactly the wanted norm spread over two
    // components. For 0.0011 the larger one is only 0.00088, so a test of single components
    // instead of the norm would stop too early.
    step << 0.6f * c.rotation_norm, 0.0f, 0.8f * c.rotation_norm, 0.0f, c.translation_norm, 0.0f;
    EXPECT_EQ(pose_step_is_negligible(step), c.negligible)
        << "rotation " << c.rotation_norm << ", translation " << c.translation_norm;
  }
}

TEST(PoseStep, RotatesOnTheCameraSideAndTranslatesAfter) {
  PoseMatrix pose = testing::head_pose(10.0f, 5.0f, -3.0f, {1.0f, 2.0f, 40.0f});
  const PoseMatrix before = pose;
  PoseStep step;
  step << 0.01f, -0.02f, 0.03f, 0.5f, -0.25f, 1.0f;
  apply_pose_step(step, pose);
  const Eigen::Matrix3f increment = (Eigen::AngleAxisf(0.01f, Eigen::Vector3f::UnitX()) *
                                     Eigen::AngleAxisf(-0.02f, Eigen::Vector3f::UnitY()) *
                                     Eigen::AngleAxisf(0.03f, Eigen::Vector3f::UnitZ()))
                                        .toRotationMatrix();
  const Eigen::Matrix3f rotation = increment * before.topLeftCorner<3, 3>();
  // The old translation is turned too, and only then is the shift added. At a depth of 40 the
  // -0.02 rad about y alone moves x by about -0.8, so leaving that out would be plain to see.
  const Eigen::Vector3f translation =
      increment * before.topRightCorner<3, 1>() + Eigen::Vector3f(0.5f, -0.25f, 1.0f);
  EXPECT_TRUE((pose.topLeftCorner<3, 3>().isApprox(rotation, 1e-6f)));
  EXPECT_TRUE((pose.topRightCorner<3, 1>().isApprox(translation, 1e-6f)));
}

}  // namespace
}  // namespace facefit
