// Whole fits of synthesised frames of the synthetic face model, against their ground truth.
// The bounds are what this fit reaches on this model (measured over the seeds below, with a
// margin): a neutral face is recovered exactly, while random identities and expressions leave
// errors that the landmarks cannot resolve (100 identity modes from 117 points, a strongly
// regularised expression fit).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "geometry/projection.h"
#include "model/expression_fitter.h"
#include "report/head_pose.h"
#include "support/expression_fitter_access.h"
#include "support/landmark_scene.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

constexpr std::uint32_t kSeeds = 16;

const std::shared_ptr<const FaceModel>& synthetic_model() {
  static const auto model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({2000, 3, false}));
  return model;
}

struct Population {
  const char* name;
  bool neutral;  // all coefficients zero: only the pose is unknown
  double noise_px;
  double max_rotation_degrees;
  double max_translation;  // cm
  double max_rms_px;
  double median_rotation_degrees;
};

// Test names and failure messages show the population by name.
void PrintTo(const Population& population, std::ostream* out) {
  *out << population.name;
}

class EndToEndFitTest : public ::testing::TestWithParam<Population> {};

TEST_P(EndToEndFitTest, RecoversThePoseWithinTheMeasuredBounds) {
  const Population& population = GetParam();
  ExpressionFitter fitter(synthetic_model());
  std::vector<double> rotation_errors;
  double largest_yaw = 0.0;
  for (std::uint32_t seed = 1; seed <= kSeeds; ++seed) {
    tools::GroundTruth truth = tools::random_ground_truth(*synthetic_model(), seed);
    if (population.neutral) {
      truth.identity_coeffs.setZero();
      truth.expression_coeffs.setZero();
    }
    const FitFrame frame =
        tools::synthesise_frame(synthetic_model(), truth, {population.noise_px, seed});
    const CameraIntrinsics camera{frame.fx, frame.fy, frame.cx, frame.cy};
    ASSERT_EQ(fitter.fit_frame(frame.points, camera), FitOutcome::accepted) << "seed " << seed;

    const double rotation_error = testing::rotation_error_degrees(Access::pose(fitter), truth.pose);
    rotation_errors.push_back(rotation_error);
    EXPECT_LT(rotation_error, population.max_rotation_degrees) << "seed " << seed;
    EXPECT_LT(testing::translation_error(Access::pose(fitter), truth.pose),
              population.max_translation)
        << "seed " << seed;
    EXPECT_LT(testing::reprojection_rms(fitter), population.max_rms_px) << "seed " << seed;
    largest_yaw =
        std::max(largest_yaw, std::abs(tools::head_pose_from_pose(truth.pose).yaw_degrees));
  }
  std::nth_element(rotation_errors.begin(), rotation_errors.begin() + kSeeds / 2,
                   rotation_errors.end());
  EXPECT_LT(rotation_errors[kSeeds / 2], population.median_rotation_degrees);
  EXPECT_GT(largest_yaw, 30.0) << "the seeds must include strongly turned heads";
}

INSTANTIATE_TEST_SUITE_P(Populations, EndToEndFitTest,
                         ::testing::Values(
                             // Measured: 0.000 deg, 0.000 cm, 0.000 px.
                             Population{"neutral_exact", true, 0.0, 0.01, 0.01, 0.01, 0.01},
                             // Measured: at most 0.76 deg, 0.75 cm, 1.58 px; median 0.34 deg.
                             Population{"neutral_1px", true, 1.0, 1.5, 1.0, 2.0, 0.7},
                             // Measured: at most 5.16 deg, 3.15 cm, 2.71 px; median 1.52 deg.
                             Population{"random_exact", false, 0.0, 7.5, 4.0, 3.5, 2.5},
                             // Measured: at most 5.55 deg, 3.08 cm, 3.02 px; median 1.57 deg.
                             Population{"random_1px", false, 1.0, 7.5, 4.0, 3.8, 2.5}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace facefit
