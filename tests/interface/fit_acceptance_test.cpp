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
#include "interface/landmark_intake.h"
#include "model/expression_fitter.h"
#include "model/landmark_bindings.h"
#include "report/fit_report.h"
#include "support/expression_fitter_access.h"
#include "support/landmark_scene.h"
#include "support/test_models.h"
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
  LandmarkVector confidence = LandmarkVector::Ones();

  double extent() const {
    const Eigen::Vector2f size = observed.rowwise().maxCoeff() - observed.rowwise().minCoeff();
    return std::max(size.x(), size.y());
  }
};

LandmarkScene exact_scene(const PoseMatrix& pose, const CameraIntrinsics& camera) {
  const ExpressionFitter fitter(std::make_shared<FaceModel>(testing::landmark_cloud_model(5)));
  LandmarkScene scene{{}, pose, camera, {}, LandmarkVector::Ones()};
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
  const FitAssessment assessment = assess_fit(scene.fitted, scene.pose, scene.camera,
                                              scene.observed, scene.confidence, scene.fitted);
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

// The bounds belong to what is accepted; a depth of 0 does not, since the pinhole camera cannot
// see a point in its own plane.
TEST(FitAcceptanceBounds, TheBoundsAreInclusiveAndTheDepthMustBePositive) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double rms_bound = kMaxRelativeReprojectionRms;
  const double miss_bound = kMaxRelativeLandmarkMiss;
  const double nose_bound = kMinRelativeNoseProtrusion;
  struct BoundCase {
    const char* name;
    double relative_rms;
    double relative_largest_miss;
    double nearest_depth;
    bool depth_matters;
    bool acceptable;
    double relative_nose_protrusion = 1.0;
    bool nose_matters = true;
  };
  const BoundCase cases[] = {
      {"rms_at_its_bound", rms_bound, 0.2, 50.0, true, true},
      {"rms_just_above", std::nextafter(rms_bound, kInf), 0.2, 50.0, true, false},
      {"miss_at_its_bound", 0.05, miss_bound, 50.0, true, true},
      {"miss_just_above", 0.05, std::nextafter(miss_bound, kInf), 50.0, true, false},
      {"depth_0", 0.05, 0.2, 0.0, true, false},
      {"depth_minus_0", 0.05, 0.2, -0.0, true, false},
      {"smallest_positive_depth", 0.05, 0.2, std::numeric_limits<double>::denorm_min(), true, true},
      {"depth_0_seen_scaled_orthographically", 0.05, 0.2, 0.0, false, true},
      {"rms_not_a_number", std::nan(""), 0.2, 50.0, true, false},
      {"nose_at_its_bound", 0.05, 0.2, 50.0, true, true, nose_bound},
      {"nose_just_below", 0.05, 0.2, 50.0, true, false, std::nextafter(nose_bound, -kInf)},
      {"nose_not_a_number", 0.05, 0.2, 50.0, true, false, std::nan("")},
      // A model whose mean face has no nose standing out cannot be judged by it.
      {"hollow_face_of_a_model_without_a_nose", 0.05, 0.2, 50.0, true, true, -1.0, false},
  };
  for (const BoundCase& c : cases) {
    FitAssessment assessment;
    assessment.relative_rms = c.relative_rms;
    assessment.relative_largest_miss = c.relative_largest_miss;
    assessment.nearest_depth = c.nearest_depth;
    assessment.depth_matters = c.depth_matters;
    assessment.relative_nose_protrusion = c.relative_nose_protrusion;
    assessment.nose_matters = c.nose_matters;
    EXPECT_EQ(fit_is_acceptable(assessment), c.acceptable) << c.name;
  }
}

// The measures on a fixture with known misses: 59 landmarks off by (3, 4) px, 57 by (0, -12) px,
// and one far away that the fit did not use, which counts neither in the RMS nor in the extent.
TEST(FitAcceptanceMeasures, AreTakenOverTheLandmarksUsed) {
  LandmarkScene scene =
      exact_scene(testing::head_pose(15.0f, -5.0f, 3.0f, {2.0f, -1.0f, 65.0f}), kPinhole);
  const double extent = scene.extent();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    scene.observed.col(landmark) +=
        landmark < 59 ? Eigen::Vector2f(3.0f, 4.0f) : Eigen::Vector2f(0.0f, -12.0f);
  }
  scene.observed.col(100) += Eigen::Vector2f(4000.0f, -3000.0f);
  scene.confidence[100] = 0.0f;

  const FitAssessment assessment = assess_fit(scene.fitted, scene.pose, scene.camera,
                                              scene.observed, scene.confidence, scene.fitted);
  const double expected_rms = std::sqrt((59.0 * 25.0 + 57.0 * 144.0) / 116.0);
  EXPECT_NEAR(assessment.reprojection_rms_px, expected_rms, 1e-3);
  EXPECT_NEAR(assessment.largest_miss_px, 12.0, 1e-3);
  // Every used point moved by (3, 4) or (0, -12): the box is the exact one, grown by at most 16.
  EXPECT_GE(assessment.landmark_extent_px, extent - 1e-3);
  EXPECT_LE(assessment.landmark_extent_px, extent + 16.0 + 1e-3);
  EXPECT_NEAR(assessment.relative_rms, expected_rms / assessment.landmark_extent_px, 1e-9);
  EXPECT_GT(assessment.nearest_depth, 50.0);
}

// A face pressed flat or turned inside out behind the points it explains: small in the image and
// seen in perspective (or seen scaled-orthographically at all), such a face projects onto the
// points nearly (here exactly) as the true one does, turned far from it, and only its shape tells
// it from a face. The synthetic model's mean face, its depth scaled about the plane of its eyes'
// and mouth's corners, seen exactly: the reprojection measures are 0 and the nose decides.
TEST(FitAcceptanceNose, AFaceWhoseNoseDoesNotStandOutIsRefused) {
  const ExpressionFitter mean_fitter(
      std::make_shared<FaceModel>(tools::make_synthetic_face_model({2000, 1, false})));
  const LandmarkPositions mean =
      landmark_positions(mean_fitter.current_mesh(), mean_fitter.landmark_bindings());
  Eigen::Vector3f base = Eigen::Vector3f::Zero();
  for (const int corner : {57, 63, 69, 75, 93, 99}) {
    base += mean[corner] / 6.0f;
  }
  const Eigen::Vector3f forward = Eigen::Vector3f::UnitZ();  // the synthetic face looks along +z
  ASSERT_NEAR(nose_protrusion(mean), 0.54, 0.05);

  const auto depth_scaled = [&](float scale) {
    LandmarkPositions shaped = mean;
    for (Eigen::Vector3f& point : shaped) {
      point -= (1.0f - scale) * (point - base).dot(forward) * forward;
    }
    return shaped;
  };

  struct DepthCase {
    const char* name;
    float depth_scale;
    const CameraIntrinsics* camera;
    bool acceptable;
    // The model's mean face's depth scaled as well: at 0.2 its nose stands out by 0.11 of the eye
    // distance, too little to judge a fit's nose by.
    float mean_depth_scale = 1.0f;
  };
  const DepthCase cases[] = {
      {"as_it_is", 1.0f, &kPinhole, true},
      {"deeper", 1.5f, &kPinhole, true},
      {"half_as_deep", 0.5f, &kPinhole, true},
      {"pressed_flat", 0.05f, &kPinhole, false},
      {"inside_out", -1.0f, &kPinhole, false},
      {"inside_out_seen_scaled_orthographically", -1.0f, &kScaledOrthographic, false},
      {"inside_out_on_a_model_without_a_nose", -0.2f, &kPinhole, true, 0.2f},
  };
  for (const DepthCase& c : cases) {
    const LandmarkPositions shaped = depth_scaled(c.depth_scale);
    const PoseMatrix pose = testing::head_pose(25.0f, 10.0f, -5.0f, {3.0f, -2.0f, 90.0f});
    const ProjectionMatrix projection = make_projection_matrix(make_camera_matrix(*c.camera), pose);
    ObservedLandmarks observed;
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      observed.col(landmark) = project_point(projection, shaped[landmark]);
    }
    const FitAssessment assessment =
        assess_fit(shaped, pose, *c.camera, observed, LandmarkVector::Ones(),
                   depth_scaled(c.mean_depth_scale));
    EXPECT_LT(assessment.relative_rms, 1e-4) << c.name;
    EXPECT_NEAR(assessment.relative_nose_protrusion, c.depth_scale / c.mean_depth_scale, 0.05)
        << c.name;
    EXPECT_EQ(assessment.nose_matters, c.mean_depth_scale == 1.0f) << c.name;
    EXPECT_EQ(fit_is_acceptable(assessment), c.acceptable) << c.name;
  }
}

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

// A landmark off its place but within reach of the face (an eye point moved beyond the face's
// upper corner by 0.3 of its size) is used; the fit cannot follow it, misses it by more than half
// the face and is refused. Moved farther, out of the face's reach, the point is taken as missing
// and the rest of the frame is fitted.
TEST_F(FitAcceptanceOnSyntheticFacesTest, ALandmarkFarOffItsPlaceRefusesTheFrame) {
  const std::uint32_t seed = 13;
  const tools::GroundTruth truth = tools::random_ground_truth(**model, seed);
  const FitFrame frame = frame_of(truth, seed, 0.5);
  ASSERT_TRUE(fit(frame).accepted);
  const ObservedLandmarks observed = frame_landmarks(frame.points);
  const Eigen::Vector2f low = observed.rowwise().minCoeff();
  const Eigen::Vector2f high = observed.rowwise().maxCoeff();
  const float size = (high - low).maxCoeff();
  const auto moved = [&](float fraction) {
    FitFrame spoiled = frame;
    const int point = frame_point_of_landmark(60);
    spoiled.points[2 * point] = high.x() + fraction * size;
    spoiled.points[2 * point + 1] = low.y() - fraction * size;
    return spoiled;
  };

  const FitFrame within_reach = moved(0.3f);
  ExpressionFitter fitter(*model);
  ASSERT_EQ(fitter.run_fit_schedule(within_reach.points, tools::frame_camera(within_reach)),
            FitOutcome::accepted);
  ASSERT_EQ(fitter.landmark_confidence()[60], 1.0f);
  const FitAssessment assessment = assess_fit(fitter);
  EXPECT_LT(assessment.relative_rms, kMaxRelativeReprojectionRms);
  EXPECT_GT(assessment.relative_largest_miss, kMaxRelativeLandmarkMiss);
  EXPECT_FALSE(fit(within_reach).accepted);

  const tools::FittedFace out_of_reach = fit(moved(0.7f));
  EXPECT_TRUE(out_of_reach.accepted);
  EXPECT_LT(tools::rotation_difference_degrees(out_of_reach.pose, truth.pose), 10.0);
}

// The check judges the landmarks a report shows: the outline chosen anew on the finished mesh,
// not whatever outline the fitter holds from its last iteration (here replaced by the start
// outline, far from this turned face's silhouette), so it agrees with the command's and the
// companion's reprojection RMS.
TEST_F(FitAcceptanceOnSyntheticFacesTest, ItJudgesTheLandmarksTheReportShows) {
  const std::uint32_t seed = 17;
  const tools::GroundTruth truth = tools::random_ground_truth(**model, seed);
  const FitFrame frame = frame_of(truth, seed, 0.5);
  ExpressionFitter fitter(*model);
  ASSERT_EQ(fitter.fit_frame(frame.points, tools::frame_camera(frame)), FitOutcome::accepted);
  const FitAssessment finished = assess_fit(fitter);

  ExpressionFitterTestAccess::landmark_bindings(fitter) = start_bindings(**model);
  const FitAssessment with_start_outline = assess_fit(fitter);
  EXPECT_EQ(with_start_outline.reprojection_rms_px, finished.reprojection_rms_px);

  FitFrame fitted = frame;
  ASSERT_EQ(FIT_SingleRGB(handle, &fitted), FIT_OK);
  const tools::FittedFace face = tools::fitted_face(fitted);
  const tools::LandmarkReprojection report = tools::reproject_landmarks(
      *model, fitted, face.pose,
      tools::face_mesh(**model, face.identity_coeffs, face.expression_coeffs));
  EXPECT_NEAR(report.rms_px, finished.reprojection_rms_px, 1e-4 * finished.reprojection_rms_px);
  // The start outline is far off on this face: judged with it, the RMS would be another number.
  const LandmarkPositions stale =
      landmark_positions(fitter.current_mesh(), start_bindings(**model));
  const double stale_rms =
      assess_fit(stale, fitter.pose(), fitter.camera(), fitter.observed_landmarks(),
                 fitter.landmark_confidence(), stale)
          .reprojection_rms_px;
  EXPECT_GT(stale_rms, 2.0 * finished.reprojection_rms_px);
}

}  // namespace
}  // namespace facefit
