// The end-of-fit check: what it measures on hand-made landmark sets, and what it does to whole
// fits of synthesised frames of the synthetic face model.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "facefit.h"
#include "geometry/landmark_evaluation.h"
#include "geometry/projection.h"
#include "interface/fit_acceptance.h"
#include "model/expression_fitter.h"
#include "support/landmark_scene.h"
#include "support/test_models.h"
#include "synthesis/fit_report.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {
namespace {

const CameraIntrinsics kPinhole{1000.0f, 1000.0f, 640.0f, 360.0f};
const CameraIntrinsics kScaledOrthographic{8.0f, 8.0f, 0.0f, 0.0f};

// The model's landmarks on its mean shape, and their exact images under a pose and camera.
struct LandmarkScene {
  LandmarkPositions fitted;
  PoseMatrix pose;
  CameraIntrinsics camera;
  ObservedLandmarks observed;

  double extent() const {
    const Eigen::Vector2f size = observed.rowwise().maxCoeff() - observed.rowwise().minCoeff();
    return std::max(size.x(), size.y());
  }
};

LandmarkScene exact_scene(const PoseMatrix& pose, const CameraIntrinsics& camera) {
  const ExpressionFitter fitter(std::make_shared<FaceModel>(testing::landmark_cloud_model(5)));
  LandmarkScene scene{{}, pose, camera, {}};
  const ProjectionMatrix projection = make_projection_matrix(make_camera_matrix(camera), pose);
  scene.fitted = landmark_positions(fitter.current_mesh(), fitter.landmark_bindings());
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    scene.observed.col(landmark) = project_point(projection, scene.fitted[landmark]);
  }
  return scene;
}

struct RuleCase {
  const char* name;
  const CameraIntrinsics* camera;
  float depth;  // of the head; negative puts the face behind the camera
  std::function<void(LandmarkScene&)> spoil;
  bool acceptable;
};

void PrintTo(const RuleCase& rule_case, std::ostream* out) {
  *out << rule_case.name;
}

// Every observed point moved by `fraction` of the face's extent.
std::function<void(LandmarkScene&)> shift_all(float fraction) {
  return [fraction](LandmarkScene& scene) {
    const auto shift = static_cast<float>(fraction * scene.extent());
    scene.observed.row(0).array() += shift;
  };
}

// One observed point (a nose landmark) moved by `fraction` of the face's extent; the box may grow
// by as much, so the miss relative to the new extent is fraction / (1 + fraction) at the least.
std::function<void(LandmarkScene&)> move_one(float fraction) {
  return [fraction](LandmarkScene& scene) {
    scene.observed(1, 85) += static_cast<float>(fraction * scene.extent());
  };
}

class FitAcceptanceRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(FitAcceptanceRuleTest, SortsFits) {
  const RuleCase& rule_case = GetParam();
  LandmarkScene scene = exact_scene(
      testing::head_pose(15.0f, -5.0f, 3.0f, {2.0f, -1.0f, rule_case.depth}), *rule_case.camera);
  if (rule_case.spoil) {
    rule_case.spoil(scene);
  }
  const FitAssessment assessment =
      assess_fit(scene.fitted, scene.pose, scene.camera, scene.observed);
  EXPECT_EQ(fit_is_acceptable(assessment), rule_case.acceptable)
      << "relative RMS " << assessment.relative_rms << ", relative largest miss "
      << assessment.relative_largest_miss << ", nearest depth " << assessment.nearest_depth;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitAcceptanceRuleTest,
    ::testing::Values(
        RuleCase{"exact", &kPinhole, 65.0f, nullptr, true},
        RuleCase{"all_points_off_by_a_tenth", &kPinhole, 65.0f, shift_all(0.1f), true},
        RuleCase{"all_points_off_by_a_fifth", &kPinhole, 65.0f, shift_all(0.2f), false},
        RuleCase{"one_point_off_by_three_tenths", &kPinhole, 65.0f, move_one(0.3f), true},
        // Its share of the RMS is only 0.06 of the extent: the largest miss catches it.
        RuleCase{"one_point_off_by_one_and_a_half", &kPinhole, 65.0f, move_one(1.5f), false},
        RuleCase{"face_behind_the_pinhole_camera", &kPinhole, -65.0f, nullptr, false},
        // The scaled-orthographic image does not depend on depth.
        RuleCase{"scaled_orthographic_at_any_depth", &kScaledOrthographic, -65.0f, nullptr, true},
        RuleCase{"nan_observed_point", &kPinhole, 65.0f,
                 [](LandmarkScene& scene) {
                   scene.observed(0, 40) = std::numeric_limits<float>::quiet_NaN();
                 },
                 false},
        RuleCase{"infinite_fitted_landmark", &kPinhole, 65.0f,
                 [](LandmarkScene& scene) {
                   scene.fitted[7].z() = std::numeric_limits<float>::infinity();
                 },
                 false}),
    [](const auto& info) { return info.param.name; });

// Whole fits on the synthetic model of `facefit make-model --vertices 2000 --seed 1`, with frames
// as `facefit synth-frame --seed S --noise N` draws them.
class FitAcceptanceOnSyntheticFacesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model = new std::shared_ptr<const FaceModel>(
        std::make_shared<FaceModel>(tools::make_synthetic_face_model({2000, 1, false})));
    model_file = new testing::TemporaryFile(tools::encode_face_model(**model));
  }
  static void TearDownTestSuite() {
    delete model_file;
    delete model;
  }
  void SetUp() override { ASSERT_EQ(FIT_EXP_Create(&handle, model_file->path().c_str()), FIT_OK); }
  void TearDown() override { FIT_EXP_Destroy(&handle); }

  static FitFrame frame_of(const tools::GroundTruth& truth, std::uint32_t seed, double noise_px) {
    return tools::synthesise_frame(*model, truth, {noise_px, seed ^ 0x9e3779b9u});
  }

  tools::FittedFace fit(FitFrame frame) {
    EXPECT_EQ(FIT_SingleRGB(handle, &frame), FIT_OK);
    return tools::fitted_face(frame);
  }

  static std::shared_ptr<const FaceModel>* model;
  static testing::TemporaryFile* model_file;
  FitHandle handle = nullptr;
};

std::shared_ptr<const FaceModel>* FitAcceptanceOnSyntheticFacesTest::model = nullptr;
testing::TemporaryFile* FitAcceptanceOnSyntheticFacesTest::model_file = nullptr;

// A frame whose fit runs away: the schedule ends far from the truth and from the points, and the
// caller is told that nothing was fitted.
TEST_F(FitAcceptanceOnSyntheticFacesTest, ADivergedFitIsNotAFace) {
  const std::uint32_t seed = 1245;
  const tools::GroundTruth truth = tools::random_ground_truth(**model, seed);
  const FitFrame frame = frame_of(truth, seed, 0.5);

  // Without the check the fit runs away. On x86-64 it ends finite, 30 degrees off with an RMS of
  // millions of pixels; on arm64 the vector kernels' rounding carries it on to non-finite numbers,
  // which the schedule already refuses. Either way the answer must be "not fitted".
  ExpressionFitter fitter(*model);
  if (fitter.run_fit_schedule(frame.points, tools::frame_camera(frame)) == FitOutcome::accepted) {
    EXPECT_GT(tools::rotation_difference_degrees(fitter.pose(), truth.pose), 20.0);
    EXPECT_GT(assess_fit(fitter).relative_rms, 1.0);
  } else {
#if defined(__x86_64__)
    ADD_FAILURE() << "on x86-64 the unchecked fit of this frame ends finite and far off";
#endif
  }

  EXPECT_FALSE(fit(frame).accepted);
}

// Heavy but honest noise (5% of the face height on every coordinate) leaves a fit a few degrees
// off; it stays a face. The largest measured relative RMS of such fits is 0.07; these two seeds
// reach 0.064 and 0.062, so a bound of 0.05 would refuse them.
TEST_F(FitAcceptanceOnSyntheticFacesTest, FitsOfNoisyFramesStayFitted) {
  for (const std::uint32_t seed : {16u, 25u}) {
    const tools::GroundTruth truth = tools::random_ground_truth(**model, seed);
    const FitFrame clean = frame_of(truth, seed, 0.0);
    float top = clean.points[1];
    float bottom = top;
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      const float y = clean.points[2 * frame_point_of_landmark(landmark) + 1];
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
    const FitFrame noisy = frame_of(truth, seed, 0.05 * (bottom - top));
    ExpressionFitter fitter(*model);
    ASSERT_EQ(fitter.run_fit_schedule(noisy.points, tools::frame_camera(noisy)),
              FitOutcome::accepted);
    EXPECT_GT(assess_fit(fitter).relative_rms, 0.05) << "seed " << seed;

    const tools::FittedFace fitted = fit(noisy);
    EXPECT_TRUE(fitted.accepted) << "seed " << seed;
    EXPECT_LT(tools::rotation_difference_degrees(fitted.pose, truth.pose), 15.0) << seed;
  }
}

// A landmark the fit cannot follow, here near the image corner (as (0, 0), the common "not
// detected" value, would be if it were not refused up front), drags the least-squares fit off the
// face (by 43 degrees) while its share of the RMS stays small; the largest miss refuses the frame.
TEST_F(FitAcceptanceOnSyntheticFacesTest, ALandmarkFarOffItsPlaceRefusesTheFrame) {
  const std::uint32_t seed = 13;
  const tools::GroundTruth truth = tools::random_ground_truth(**model, seed);
  FitFrame frame = frame_of(truth, seed, 0.5);
  ASSERT_TRUE(fit(frame).accepted);
  frame.points[2 * 60] = 1.0f;
  frame.points[2 * 60 + 1] = 1.0f;

  ExpressionFitter fitter(*model);
  ASSERT_EQ(fitter.run_fit_schedule(frame.points, tools::frame_camera(frame)),
            FitOutcome::accepted);
  EXPECT_GT(tools::rotation_difference_degrees(fitter.pose(), truth.pose), 30.0);
  EXPECT_LT(assess_fit(fitter).relative_rms, kMaxRelativeReprojectionRms);

  EXPECT_FALSE(fit(frame).accepted);
}

}  // namespace
}  // namespace facefit
