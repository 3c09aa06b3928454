// The fit's schedule, pinned: the driver's fit must be, bit for bit, the stages run by hand in
// the documented order with the documented weights. Each iteration refines the pose, re-chooses
// the outline, takes one identity and one expression step, relaxes each weight once and updates
// the fitting weights; ten iterations, from 120.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {
namespace {

// The weight of both coefficient fits in iterations 1..10: 120 relaxed by 0.7 in float.
constexpr float kIterationWeights[] = {120.0f,   84.0f,     58.8f,     41.16f,    28.812f,
                                       20.1684f, 14.11788f, 9.882516f, 6.917761f, 4.8424325f};

bool same_bits(const Eigen::MatrixXf& a, const Eigen::MatrixXf& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<std::size_t>(a.size())) == 0;
}

class FitScheduleTest : public ::testing::Test {
 protected:
  // A turned face with its mouth open and noisy points: the mouth landmarks' pose weights then
  // change from iteration to iteration, so a missed weight update shows in the result.
  FitFrame frame_of(std::uint32_t seed) const {
    tools::GroundTruth truth = tools::random_ground_truth(*model, seed);
    truth.expression_coeffs[tools::kJawOpen] = 0.7f;
    return tools::synthesise_frame(model, truth, {1.0, seed});
  }

  static CameraIntrinsics camera_of(const FitFrame& frame) {
    return {frame.fx, frame.fy, frame.cx, frame.cy};
  }

  std::shared_ptr<const FaceModel> model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({800, 5, false}));
};

TEST_F(FitScheduleTest, TheFitIsTenIterationsOfTheStagesInOrder) {
  for (const std::uint32_t seed : {3u, 8u}) {
    const FitFrame frame = frame_of(seed);
    ExpressionFitter driven(model);
    ASSERT_EQ(driven.fit_frame(frame.points, camera_of(frame)), FitOutcome::accepted) << seed;

    ExpressionFitter by_hand(model);
    ASSERT_EQ(by_hand.take_frame(frame.points, camera_of(frame)), FitOutcome::accepted);
    ASSERT_TRUE(by_hand.estimate_initial_pose());
    by_hand.update_contour_bindings();
    by_hand.update_fitting_weights();
    for (const float weight : kIterationWeights) {
      by_hand.refine_pose();
      by_hand.update_contour_bindings();
      by_hand.update_identity_coeffs(&weight);
      const RegularizationWeights weights{weight, weight};
      by_hand.update_expression_coeffs(&weights);
      by_hand.update_fitting_weights();
    }

    EXPECT_TRUE(same_bits(driven.pose(), by_hand.pose())) << "seed " << seed;
    EXPECT_TRUE(same_bits(driven.identity_coeffs(), by_hand.identity_coeffs())) << seed;
    EXPECT_TRUE(same_bits(driven.expression_coeffs(), by_hand.expression_coeffs())) << seed;
    EXPECT_TRUE(same_bits(driven.landmark_weights(), by_hand.landmark_weights())) << seed;
  }
}

// An iteration leaves the next iteration's weights, each relaxed once.
TEST_F(FitScheduleTest, AnIterationRelaxesEachWeightOnce) {
  const FitFrame frame = frame_of(3);
  ExpressionFitter fitter(model);
  ASSERT_EQ(fitter.take_frame(frame.points, camera_of(frame)), FitOutcome::accepted);
  fitter.estimate_initial_pose();
  RegularizationWeights weights = initial_regularization();
  for (int iteration = 1; iteration < kFitIterations; ++iteration) {
    fitter.run_iteration(weights);
    EXPECT_EQ(weights.identity_weight, kIterationWeights[iteration]) << "after " << iteration;
    EXPECT_EQ(weights.expression_weight, kIterationWeights[iteration]) << "after " << iteration;
  }
}

// A caller that holds a face's identity (a tracker) places it and fits the rest around it: the
// identity stays exactly what it was given and the mesh follows it.
TEST_F(FitScheduleTest, AHeldIdentityStaysAsItWasGiven) {
  const FitFrame frame = frame_of(8);
  ExpressionFitter reference(model);
  ASSERT_EQ(reference.fit_frame(frame.points, camera_of(frame)), FitOutcome::accepted);

  ExpressionFitter tracker(model);
  ASSERT_EQ(tracker.take_frame(frame.points, camera_of(frame)), FitOutcome::accepted);
  tracker.set_pose(reference.pose());
  tracker.set_identity_coeffs(reference.identity_coeffs());
  const Eigen::VectorXf held_mesh = tracker.vertices();
  const CoveredMesh& covered = tracker.covered_mesh();
  EXPECT_LT(
      (held_mesh - (covered.mean_shape + covered.identity_basis * reference.identity_coeffs()))
          .cwiseAbs()
          .maxCoeff(),
      1e-5f);

  tracker.update_contour_bindings();
  tracker.update_fitting_weights();
  RegularizationWeights weights = initial_regularization();
  for (int iteration = 0; iteration < kFitIterations; ++iteration) {
    tracker.run_iteration(weights, {/*identity=*/false, /*expression=*/true});
  }
  EXPECT_TRUE(same_bits(tracker.identity_coeffs(), reference.identity_coeffs()));
  EXPECT_GT(tracker.expression_coeffs()[tools::kJawOpen], 0.3f);
  const Eigen::VectorXf expected_mesh = covered.mean_shape +
                                        covered.identity_basis * tracker.identity_coeffs() +
                                        covered.expression_basis * tracker.expression_coeffs();
  EXPECT_LT((tracker.vertices() - expected_mesh).cwiseAbs().maxCoeff(), 1e-4f);
}

}  // namespace
}  // namespace facefit
