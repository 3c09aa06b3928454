// The quality flag on real detections: dlib's points on the astronaut and synthesised frames with
// detector-sized noise are explained by the fit, while the astronaut's points with a feature put
// where a failing detector puts it are refused by the library or flagged. A feature moved within
// the face (the mouth onto the chin, the brows onto the eyes) is absorbed by the model's identity
// and stays below the bound; docs/photos-and-video.md gives the figures.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "landmarks/ibug68_adapter.h"
#include "photo/fit_quality.h"
#include "real_faces.h"
#include "report/fit_report.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"

namespace facefit::photo {
namespace {

using Points = std::array<Eigen::Vector2f, 68>;

// ibug point numbers from 1, as the layout is usually written.
Eigen::Vector2f& ibug(Points& points, int number) {
  return points[static_cast<std::size_t>(number - 1)];
}

const Points& astronaut_points() {
  static const Points points = [] {
    const std::vector<DetectedFace> faces =
        photo_test::face_detector().detect(photo_test::read_picture(photo_test::astronaut_path()));
    EXPECT_EQ(faces.size(), 1u);
    return faces.empty() ? Points{} : ibug68_points(faces.front().points);
  }();
  return points;
}

// The quality of the fit, or none when the library did not accept it.
std::optional<FitQuality> quality_of(const Points& points, int image_width, int image_height) {
  FitFrame frame{};
  frame.fx = frame.fy = static_cast<float>(image_width);
  frame.cx = 0.5f * image_width;
  frame.cy = 0.5f * image_height;
  tools::set_frame_points_from_ibug68(points, frame);
  const photo_test::SfmFitter fitter;
  EXPECT_EQ(FIT_SingleRGB(fitter.get(), &frame), FIT_OK);
  const tools::FittedFace face = tools::fitted_face(frame);
  if (!face.accepted) {
    return std::nullopt;
  }
  const Eigen::VectorXf mesh =
      tools::face_mesh(*photo_test::sfm_model(), face.identity_coeffs, face.expression_coeffs);
  return fit_quality(tools::reproject_landmarks(photo_test::sfm_model(), frame, face.pose, mesh));
}

void move_points(Points& points, int first, int last, const Eigen::Vector2f& by) {
  for (int number = first; number <= last; ++number) {
    ibug(points, number) += by;
  }
}

struct DetectorFailure {
  const char* name;
  std::function<void(Points&)> misplace;
};

std::string failure_name(const ::testing::TestParamInfo<DetectorFailure>& info) {
  return info.param.name;
}

class DetectorFailureTest : public ::testing::TestWithParam<DetectorFailure> {};

// The face size is the side of the square with the area of the observed landmarks' box, so a
// tall narrow box of 100 x 400 px is a 200-px face: the relative RMS of a fit 3 px off on every
// landmark is 3 / 200.
TEST(FitQualityTest, FaceSizeIsTheSideOfTheSquareOfTheLandmarkBoxsArea) {
  const struct {
    double width, height, face_size;
  } boxes[] = {{100.0, 400.0, 200.0}, {400.0, 100.0, 200.0}, {300.0, 300.0, 300.0}};
  for (const auto& box : boxes) {
    SCOPED_TRACE(std::to_string(box.width) + " x " + std::to_string(box.height));
    tools::LandmarkReprojection reprojection;
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      // Spread over the box, its corners among them.
      const double u = (landmark % 4) / 3.0;
      const double v = ((landmark / 4) % 4) / 3.0;
      reprojection.observed_px[landmark] = Eigen::Vector2f(
          static_cast<float>(50.0 + u * box.width), static_cast<float>(20.0 + v * box.height));
      reprojection.projected_px[landmark] =
          reprojection.observed_px[landmark] + Eigen::Vector2f(3.0f, 0.0f);
    }
    reprojection.rms_px = 3.0;
    const FitQuality quality = fit_quality(reprojection);
    EXPECT_NEAR(quality.face_size_px, box.face_size, 1e-3);
    EXPECT_NEAR(quality.relative_rms, 3.0 / box.face_size, 1e-6);
  }
}

TEST(FitQualityTest, DlibPointsOnTheAstronautAreExplained) {
  const std::optional<FitQuality> fitted = quality_of(astronaut_points(), 512, 512);
  ASSERT_TRUE(fitted.has_value());
  const FitQuality& quality = *fitted;
  std::printf("astronaut: rms %.2f px, face %.1f px, relative %.4f\n", quality.rms_px,
              quality.face_size_px, quality.relative_rms);
  EXPECT_FALSE(quality.poor) << quality.relative_rms;
}

TEST(FitQualityTest, SynthesisedFramesWithNoiseAreExplained) {
  // Frames of the SFM with 2 px of noise at random poses within the fit's range.
  tools::GroundTruthOptions options;
  options.image_width = options.image_height = 512;
  options.min_distance = 400.0;
  options.max_distance = 700.0;
  options.min_focal_length = options.max_focal_length = 512.0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const tools::GroundTruth truth =
        tools::random_ground_truth(*photo_test::sfm_model(), seed, options);
    FitFrame frame = tools::synthesise_frame(photo_test::sfm_model(), truth, {2.0, seed});
    const photo_test::SfmFitter fitter;
    ASSERT_EQ(FIT_SingleRGB(fitter.get(), &frame), FIT_OK);
    const tools::FittedFace face = tools::fitted_face(frame);
    ASSERT_TRUE(face.accepted) << "seed " << seed;
    const FitQuality quality = fit_quality(tools::reproject_landmarks(
        photo_test::sfm_model(), frame, face.pose,
        tools::face_mesh(*photo_test::sfm_model(), face.identity_coeffs, face.expression_coeffs)));
    std::printf("seed %u: rms %.2f px, face %.1f px, relative %.4f\n", seed, quality.rms_px,
                quality.face_size_px, quality.relative_rms);
    EXPECT_FALSE(quality.poor) << "seed " << seed << ": " << quality.relative_rms;
  }
}

// Refused by the library, or accepted and flagged.
TEST_P(DetectorFailureTest, IsRefusedOrFlagged) {
  Points points = astronaut_points();
  GetParam().misplace(points);
  const std::optional<FitQuality> quality = quality_of(points, 512, 512);
  if (!quality) {
    std::printf("%s: not accepted by the library\n", GetParam().name);
    return;
  }
  std::printf("%s: rms %.2f px, face %.1f px, relative %.4f\n", GetParam().name, quality->rms_px,
              quality->face_size_px, quality->relative_rms);
  EXPECT_TRUE(quality->poor) << quality->relative_rms;
}

// The astronaut's face is about 90 px across.
INSTANTIATE_TEST_SUITE_P(
    Astronaut, DetectorFailureTest,
    ::testing::Values(
        DetectorFailure{"OneEyeOnTheOther",
                        [](Points& p) { move_points(p, 43, 48, ibug(p, 37) - ibug(p, 46)); }},
        DetectorFailure{"OutlineSidesSwapped",
                        [](Points& p) {
                          for (int number = 1; number <= 8; ++number) {
                            std::swap(ibug(p, number), ibug(p, 18 - number));
                          }
                        }},
        DetectorFailure{"InnerFaceOffTheOutline",
                        [](Points& p) { move_points(p, 18, 68, ibug(p, 3) - ibug(p, 32)); }}),
    failure_name);

}  // namespace
}  // namespace facefit::photo
