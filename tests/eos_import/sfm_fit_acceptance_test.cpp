// The end-of-fit check on fits of the Surrey Face Model that end on a wrong face.

#include <gtest/gtest.h>

#include <memory>

#include "eos_import/sfm_fixture.h"
#include "interface/fit_acceptance.h"
#include "model/expression_fitter.h"
#include "report/fit_report.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"

namespace facefit::testing {
namespace {

// The SFM as eos's own files give it: its six blendshapes, the ibug points on the mapping's
// vertices, none of the default model's own expressions and offsets, which change as the
// default model is tuned and with them the path of a fit.
std::shared_ptr<const FaceModel> sfm_as_eos_gives_it() {
  static const auto model = [] {
    tools::EosModelFiles files = sfm_files(tools::ExpressionSource::blendshapes);
    files.offsets_path.reset();
    return std::make_shared<const FaceModel>(tools::import_eos_model(files).model);
  }();
  return model;
}

// A neutral face of the acceptance survey (seed 2508: turned 24 degrees, tilted 9, some 110 px
// wide in the corner of a wide-angle image), with `noise_px` on every point as the survey draws
// it. The SFM is in millimetres.
FitFrame survey_frame(const std::shared_ptr<const FaceModel>& model, double noise_px,
                      tools::GroundTruth& truth) {
  constexpr std::uint32_t kSeed = 2508;
  tools::GroundTruthOptions options;
  options.max_yaw_degrees = 45.0;
  options.min_distance *= 10.0;
  options.max_distance *= 10.0;
  options.min_pixels_per_unit /= 10.0;
  options.max_pixels_per_unit /= 10.0;
  options.expression_coeffs = Eigen::VectorXf::Zero(model->expression_basis.cols());
  truth = tools::random_ground_truth(*model, kSeed, options);
  return tools::synthesise_frame(model, truth, {noise_px, kSeed ^ 0x9e3779b9u});
}

// At 2 px of noise the fit of that face ends turned some 76 degrees from the truth on a hollow
// face, whose landmarks explain the points as well as the true face's do (relative RMS 0.033,
// largest miss 0.067): only its shape gives it away (its nose at 0.09 of the mean face's). At 1 px
// the same face is fitted within a few degrees and kept.
TEST(SfmFitAcceptance, AFlattenedFaceTurnedFarFromTheTruthIsRefused) {
  const std::shared_ptr<const FaceModel> model = sfm_as_eos_gives_it();
  ExpressionFitter fitter(model);
  tools::GroundTruth truth;

  const FitFrame good = survey_frame(model, 1.0, truth);
  ASSERT_EQ(fitter.fit_frame(good.points, tools::frame_camera(good)), FitOutcome::accepted);
  EXPECT_LT(tools::rotation_difference_degrees(fitter.pose(), truth.pose), 5.0);
  EXPECT_GT(assess_fit(fitter).relative_nose_protrusion, 0.5);

  const FitFrame wrong = survey_frame(model, 2.0, truth);
  ASSERT_EQ(fitter.run_fit_schedule(wrong.points, tools::frame_camera(wrong)),
            FitOutcome::accepted);
  if (tools::rotation_difference_degrees(fitter.pose(), truth.pose) < 45.0) {
    // Another platform's rounding may carry the fit elsewhere; on x86-64 it ends on this face.
#if defined(__x86_64__)
    ADD_FAILURE() << "on x86-64 the unchecked fit of this frame ends far from the truth";
#endif
    GTEST_SKIP() << "the fit did not end on the wrong face here";
  }
  const FitAssessment assessment = assess_fit(fitter);
  EXPECT_LE(assessment.relative_rms, kMaxRelativeReprojectionRms);
  EXPECT_LE(assessment.relative_largest_miss, kMaxRelativeLandmarkMiss);
  EXPECT_GT(assessment.nearest_depth, 0.0);
  EXPECT_LT(assessment.relative_nose_protrusion, kMinRelativeNoseProtrusion);
  EXPECT_FALSE(fit_is_acceptable(assessment));
  EXPECT_EQ(fitter.fit_frame(wrong.points, tools::frame_camera(wrong)), FitOutcome::rejected);
}

}  // namespace
}  // namespace facefit::testing
