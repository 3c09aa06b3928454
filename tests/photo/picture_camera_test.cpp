/*
 * Checks how a camera is chosen for a picture and how a 35-mm focal length is read from encoded
 * bytes. A table of cases goes through choose_camera, giving several focal length sources at once
 * so that their ranking shows as well as their arithmetic. Separate tests cover a requested
 * principal point, values that must throw, and the scaling by the diagonal on a picture of other
 * proportions. No test depends on another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "exif_jpeg.h"
#include "photo/picture_camera.h"
#include "support/test_models.h"

namespace facefit::photo {
namespace {

struct CameraCase {
  const char* name;
  CameraRequest request;
  std::optional<double> exif_focal_35mm;
  const char* focal_source;
  double fx, fy, cx, cy;
};

class ChooseCameraTest : public ::testing::TestWithParam<CameraCase> {};

// A 3:2 picture, 600 x 400: its diagonal matches the 36 x 24 mm frame's proportions, so a 35-mm
// focal length f gives fx = f / 36 mm * 600 px.
TEST_P(ChooseCameraTest, PicksTheStatedSource) {
  const CameraCase& c = GetParam();
  const PictureCamera camera = choose_camera(c.request, 600, 400, c.exif_focal_35mm);
  // The source is compared as well as the numbers, since a refused EXIF value and an absent one
  // both give 600 px and differ only here.
  EXPECT_EQ(camera.focal_source, c.focal_source);
  EXPECT_NEAR(camera.intrinsics.fx, c.fx, 1e-3);
  EXPECT_NEAR(camera.intrinsics.fy, c.fy, 1e-3);
  EXPECT_NEAR(camera.intrinsics.cx, c.cx, 1e-3);
  EXPECT_NEAR(camera.intrinsics.cy, c.cy, 1e-3);
}

// An absent value leaves its field unset. The principal point is never set here, so the table's
// cases expect the picture's centre, (300, 200).
CameraRequest given(std::optional<double> fx, std::optional<double> fy,
                    std::optional<double> fov = std::nullopt) {
  CameraRequest request;
  request.fx = fx;
  request.fy = fy;
  request.horizontal_fov_degrees = fov;
  return request;
}

// Lower-ranked sources are filled in with values that would give another answer: in FovBeatsExif
// the 24 mm alone would give 24 / 36 * 600 = 400 px, not 300. The names become test names, so they
// must be unique and hold no spaces.
INSTANTIATE_TEST_SUITE_P(
    Sources, ChooseCameraTest,
    ::testing::Values(
        CameraCase{"Default", {}, std::nullopt, "default", 600, 600, 300, 200},
        CameraCase{"Exif", {}, 24.0, "exif", 400, 400, 300, 200},
        // 90 degrees across 600 px: fx = 300 / tan(45 degrees).
        CameraCase{"FovBeatsExif", given(std::nullopt, std::nullopt, 90.0), 24.0, "fov", 300, 300,
                   300, 200},
        CameraCase{"GivenBeatsFov", given(800.0, std::nullopt, 90.0), 24.0, "given", 800, 800, 300,
                   200},
        CameraCase{"FyAloneSetsFx", given(std::nullopt, 700.0), std::nullopt, "given", 700, 700,
                   300, 200},
        CameraCase{"BothGiven", given(800.0, 820.0), std::nullopt, "given", 800, 820, 300, 200},
        // The plausible range's ends are used; beyond them the default is, and
        // the source says why.
        CameraCase{"ExifShortest", {}, 8.0, "exif", 400.0 / 3.0, 400.0 / 3.0, 300, 200},
        CameraCase{"ExifLongest", {}, 3000.0, "exif", 50000, 50000, 300, 200},
        CameraCase{"ExifTooShort", {}, 1.0, kDefaultForImplausibleExif, 600, 600, 300, 200},
        CameraCase{"ExifTooLong", {}, 65535.0, kDefaultForImplausibleExif, 600, 600, 300, 200}),
    [](const ::testing::TestParamInfo<CameraCase>& info) { return info.param.name; });

// Both coordinates are off the centre (300, 200), so falling back to it would fail.
TEST(ChooseCameraTest, PrincipalPointGivenIsKept) {
  CameraRequest request;
  request.cx = 310.5;
  request.cy = 190.0;
  const PictureCamera camera = choose_camera(request, 600, 400, std::nullopt);
  EXPECT_FLOAT_EQ(camera.intrinsics.cx, 310.5f);
  EXPECT_FLOAT_EQ(camera.intrinsics.cy, 190.0f);
}

TEST(ChooseCameraTest, RejectsImpossibleValues) {
  EXPECT_THROW(choose_camera(given(-5.0, std::nullopt), 600, 400, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(choose_camera(given(std::nullopt, 0.0), 600, 400, std::nullopt),
               std::invalid_argument);
  // A field of view must lie strictly between 0 and 180 degrees: fx = 300 / tan(fov / 2) divides
  // by zero at 0, and the tangent has no finite value at 90.
  EXPECT_THROW(choose_camera(given(std::nullopt, std::nullopt, 180.0), 600, 400, std::nullopt),
               std::invalid_argument);
  EXPECT_THROW(choose_camera(given(std::nullopt, std::nullopt, 0.0), 600, 400, std::nullopt),
               std::invalid_argument);
}

// Built from the range, not from a C string, so zero bytes inside the picture don't end it early.
std::string bytes_of(const std::vector<std::uint8_t>& bytes) {
  return {bytes.begin(), bytes.end()};
}

TEST(ExifFocalLengthTest, ReadsThe35mmEquivalent) {
  const cv::Mat picture(16, 24, CV_8UC3, cv::Scalar(90, 120, 150));
  EXPECT_EQ(exif_focal_length_35mm(bytes_of(photo_test::jpeg_with_focal_35mm(picture, 28))),
            std::optional<double>(28.0));
  // 0 is the standard's "unknown".
  EXPECT_EQ(exif_focal_length_35mm(bytes_of(photo_test::jpeg_with_focal_35mm(picture, 0))),
            std::nullopt);
  std::vector<std::uint8_t> plain;
  cv::imencode(".png", cv::Mat(8, 8, CV_8UC3, cv::Scalar(0, 0, 0)), plain);
  EXPECT_EQ(exif_focal_length_35mm(bytes_of(plain)), std::nullopt);
  EXPECT_EQ(exif_focal_length_35mm(""), std::nullopt);
}

TEST(ExifFocalLengthTest, FocalLengthFollowsTheDiagonal) {
  // A square picture: the same diagonal field of view as the 36 x 24 mm frame.
  const double diagonal_mm = std::hypot(36.0, 24.0);
  // 50 * 1414.2 / 43.27 is about 1634 px; scaling by the width would give 50 / 36 * 1000, about
  // 1389. The 3:2 cases above can't tell the two rules apart.
  EXPECT_NEAR(focal_px_from_35mm(50.0, 1000, 1000), 50.0 * std::hypot(1000, 1000) / diagonal_mm,
              1e-9);
}

}  // namespace
}  // namespace facefit::photo
