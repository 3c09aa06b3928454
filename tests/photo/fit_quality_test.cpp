// The quality flag on real detections: dlib's points on the astronaut and synthesised frames with
// detector-sized noise are explained by the fit, while the astronaut's points with a feature put
// where a failing detector puts it are refused by the library or flagged. Each of the figures
// beyond the RMS flags a fit out of its bounds, and the predictor's points follow a box put where
// no face is. A feature moved within
// the face (the mouth onto the chin, the brows onto the eyes) is absorbed by the model's identity
// and stays below the bound; docs/photos-and-video.md gives the figures.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <Eigen/QR>

#include "landmarks/ibug68_adapter.h"
#include "photo/box_following.h"
#include "photo/fit_quality.h"
#include "real_faces.h"
#include "report/fit_report.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "tracking/tracking_fitter.h"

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
  return fit_quality(*photo_test::sfm_model(), frame,
                     tools::reproject_landmarks(photo_test::sfm_model(), frame, face.pose, mesh));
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
    FitFrame unfitted{};
    tools::write_unfitted_answer(unfitted);
    const FitQuality quality = fit_quality(*photo_test::sfm_model(), unfitted, reprojection);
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
    const FitQuality quality = fit_quality(
        *photo_test::sfm_model(), frame,
        tools::reproject_landmarks(photo_test::sfm_model(), frame, face.pose,
                                   tools::face_mesh(*photo_test::sfm_model(), face.identity_coeffs,
                                                    face.expression_coeffs)));
    std::printf("seed %u: rms %.2f px, face %.1f px, relative %.4f\n", seed, quality.rms_px,
                quality.face_size_px, quality.relative_rms);
    EXPECT_FALSE(quality.poor) << "seed " << seed << ": " << quality.relative_rms;
  }
}

// The astronaut's face as the photo command fits and judges it.
struct JudgedFit {
  FitFrame fitted{};
  tools::LandmarkReprojection reprojection;
  FaceEvidence evidence;
};

const JudgedFit& astronaut_fit() {
  static const JudgedFit fit = [] {
    const cv::Mat picture = photo_test::read_picture(photo_test::astronaut_path());
    const std::vector<DetectedFace> faces = photo_test::face_detector().detect(picture);
    JudgedFit judged;
    if (faces.size() != 1u) {
      ADD_FAILURE() << faces.size() << " faces on the astronaut";
      return judged;
    }
    judged.fitted.fx = judged.fitted.fy = 512.0f;
    judged.fitted.cx = judged.fitted.cy = 256.0f;
    tools::set_frame_points_from_ibug68(ibug68_points(faces.front().points), judged.fitted);
    const photo_test::SfmFitter fitter;
    EXPECT_EQ(FIT_SingleRGB(fitter.get(), &judged.fitted), FIT_OK);
    const tools::FittedFace face = tools::fitted_face(judged.fitted);
    EXPECT_TRUE(face.accepted);
    judged.reprojection = tools::reproject_landmarks(
        photo_test::sfm_model(), judged.fitted, face.pose,
        tools::face_mesh(*photo_test::sfm_model(), face.identity_coeffs, face.expression_coeffs));
    judged.evidence =
        detection_evidence(faces.front(), photo_test::face_detector(), grey_picture(picture));
    return judged;
  }();
  return fit;
}

struct FigureCase {
  const char* name;
  std::function<void(JudgedFit&)> change;
  const char* reason;  // the figure expected out of bounds; "" for none
};

// The astronaut's fit passes every figure; each change puts a figure out of its bounds, and the
// fit is flagged for that figure (an identity far from the mean also makes an unusually sized
// face).
TEST(FitQualityTest, EachFigureOutOfItsBoundsFlagsTheFit) {
  const FigureCase cases[] = {
      {"as fitted", [](JudgedFit&) {}, ""},
      {"identity four times as far from the mean",
       [](JudgedFit& f) {
         for (float& coefficient : f.fitted.identity_coeffs) {
           coefficient *= 4.0f;
         }
       },
       "identity"},
      {"an expression three times fully made",
       [](JudgedFit& f) { f.fitted.expression_coeffs[0] = 3.0f; }, "expression"},
      {"nearer than a face fits a picture",
       [](JudgedFit& f) {
         f.fitted.pose[14] = 0.5f * static_cast<float>(kMinDepthFaceSizes) *
                             static_cast<float>(mean_face_size(*photo_test::sfm_model()));
       },
       "depth"},
      {"a box beside the face", [](JudgedFit& f) { f.evidence.box->x += f.evidence.box->width; },
       "box"},
      {"a box twice the face's size",
       [](JudgedFit& f) {
         f.evidence.box->x -= 0.5 * f.evidence.box->width;
         f.evidence.box->y -= 0.5 * f.evidence.box->height;
         f.evidence.box->width *= 2.0;
         f.evidence.box->height *= 2.0;
       },
       "box"},
      {"a detector that saw no face", [](JudgedFit& f) { f.evidence.detector_score = -0.2; },
       "detector_score"},
      {"points that follow their box", [](JudgedFit& f) { f.evidence.box_following = 0.9; },
       "box_following"},
      {"a head turned 40 degrees since the last frame",
       [](JudgedFit& f) {
         const tools::FittedFace face = tools::fitted_face(f.fitted);
         PoseMatrix previous = face.pose;
         previous.topLeftCorner<3, 3>() =
             face.pose.topLeftCorner<3, 3>() *
             Eigen::AngleAxisf(40.0f * 3.14159265f / 180.0f, Eigen::Vector3f::UnitY()).matrix();
         f.evidence.previous_pose = previous;
       },
       "jump"},
  };
  for (const FigureCase& c : cases) {
    JudgedFit fit = astronaut_fit();
    c.change(fit);
    const FitQuality quality =
        fit_quality(*photo_test::sfm_model(), fit.fitted, fit.reprojection, fit.evidence);
    if (std::string(c.reason).empty()) {
      EXPECT_EQ(quality.poor_reasons, "") << c.name;
    } else {
      EXPECT_NE((" " + quality.poor_reasons + " ").find(" " + std::string(c.reason) + " "),
                std::string::npos)
          << c.name << ": " << quality.poor_reasons;
    }
    EXPECT_EQ(quality.poor, std::string(c.reason) != "") << c.name;
    EXPECT_EQ(fit_is_trusted(quality), !quality.poor) << c.name;
  }
}

// The real face's size: the identity's first components make a face larger or smaller as a
// whole, and a face a quarter larger than the mean is no face.
TEST(FitQualityTest, AFaceMuchLargerOrSmallerThanTheMeanIsFlagged) {
  for (const double scale : {1.4, 0.6}) {
    JudgedFit fit = astronaut_fit();
    // Identity coefficients that scale the mean face's displacement from its centre.
    const FaceModel& model = *photo_test::sfm_model();
    Eigen::VectorXf centred = model.mean_shape;
    const Eigen::Vector3f centre =
        Eigen::Map<const Eigen::Matrix3Xf>(model.mean_shape.data(), 3, model.vertex_count())
            .rowwise()
            .mean();
    for (Eigen::Index v = 0; v < model.vertex_count(); ++v) {
      centred.segment<3>(3 * v) -= centre;
    }
    const Eigen::VectorXf wanted = static_cast<float>(scale - 1.0) * centred;
    const Eigen::VectorXf coefficients = model.identity_basis.colPivHouseholderQr().solve(wanted);
    std::copy_n(coefficients.data(), FIT_IDENTITY_COUNT, fit.fitted.identity_coeffs);
    const FitQuality quality = fit_quality(model, fit.fitted, fit.reprojection, fit.evidence);
    EXPECT_NEAR(quality.face_size_ratio, scale, 0.02);
    EXPECT_NE(quality.poor_reasons.find("face_size"), std::string::npos)
        << scale << ": " << quality.face_size_ratio;
  }
}

// The one figure that sorts the population of detector failures: on the astronaut's face the
// points stay where its features are when the box moves; in a box on one of her eyes, on the flag
// beside her or on her suit, nothing holds them and they move with the box.
TEST(FitQualityTest, PointsFollowTheirBoxWhereNoFaceIs) {
  const cv::Mat grey = grey_picture(photo_test::read_picture(photo_test::astronaut_path()));
  const LandmarkPredictor& predictor = *photo_test::face_detector().predictor();
  const cv::Rect2d face = astronaut_fit().evidence.box.value();
  EXPECT_LT(box_following(predictor, grey, face), 0.2);
  const struct {
    const char* name;
    cv::Rect2d box;
  } elsewhere[] = {
      {"one eye", cv::Rect2d(190.0, 88.0, 30.0, 30.0)},
      {"the flag", cv::Rect2d(10.0, 10.0, 90.0, 90.0)},
      {"the suit", cv::Rect2d(40.0, 280.0, 120.0, 120.0)},
  };
  for (const auto& box : elsewhere) {
    const double following = box_following(predictor, grey, box.box, 2.0);
    EXPECT_GT(following, kMaxBoxFollowing) << box.name;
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
