#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "interface/landmark_intake.h"
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "support/test_models.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

using FramePoints = std::array<float, 2 * kFramePointCount>;

// Frame points with landmark 0's y and every other used point's y given; x is irrelevant.
FramePoints points_with_heights(float first_y, float other_y) {
  FramePoints points{};
  for (int p = 0; p < kFramePointCount; ++p) {
    points[2 * p] = 50.0f + static_cast<float>(p);
    points[2 * p + 1] = other_y;
  }
  points[1] = first_y;
  return points;
}

// The box arithmetic with every landmark used (these point sets are lines, on which the intake
// would take a lone point off the line as missing).
std::int32_t face_size_of(const FramePoints& points) {
  return face_box_height(frame_landmarks(points.data()), LandmarkVector::Ones());
}

class LandmarkIntakeTest : public ::testing::Test {
 protected:
  ExpressionFitter fitter{std::make_shared<FaceModel>(testing::small_fitting_model())};
};

struct FaceSizeCase {
  float first_y;
  float other_y;
  std::int32_t face_size;
};

TEST_F(LandmarkIntakeTest, FaceSizeIsTheHeightOfTheExtendedLandmarkBox) {
  const FaceSizeCase cases[] = {
      {500.0f, 600.0f, 195},  // h = 100: box 420..615
      {100.0f, 100.0f, 2},    // h = 1: box 99.2..101.15
      {100.0f, 300.0f, 330},  // the forehead margin is clipped at y = 0
      {10.0f, 16.0f, 11},     // box 5.2..16.9
      {4.0f, 10.0f, 10},      // clipped at 0, bottom 10.9: the smallest accepted size
      {3.0f, 9.0f, 9},
      // Landmark 0 truncates (100.9 counts as 100) while the others round (101.5 counts as 102,
      // 101.4 as 101): box 98.4..102.3, then 99.2..101.15.
      {100.9f, 101.5f, 4},
      {100.9f, 101.4f, 2},
  };
  for (const FaceSizeCase& c : cases) {
    EXPECT_EQ(face_size_of(points_with_heights(c.first_y, c.other_y)), c.face_size)
        << "landmark 0 at y = " << c.first_y << ", others at " << c.other_y;
  }
}

TEST_F(LandmarkIntakeTest, PointsAreMappedAndUnusedPointsChangeNothing) {
  FramePoints points = points_with_heights(120.0f, 340.0f);
  for (int p = 0; p < kFramePointCount; ++p) {
    points[2 * p + 1] += 0.25f * static_cast<float>(p);
  }
  fitter.take_landmarks(points.data());
  const std::int32_t size = fitter.face_size();
  const ObservedLandmarks observed = Access::observed_landmarks(fitter);
  EXPECT_EQ(observed(0, 112), points[2 * 112]);
  EXPECT_EQ(observed(1, 113), points[2 * 115 + 1]);
  EXPECT_EQ(observed(0, 116), points[2 * 118]);

  for (int unused : {113, 114, 119, 120, 121}) {
    points[2 * unused] = std::numeric_limits<float>::quiet_NaN();
    points[2 * unused + 1] = unused % 2 == 0 ? -1e30f : 1e30f;
  }
  fitter.take_landmarks(points.data());
  EXPECT_EQ(fitter.face_size(), size);
  EXPECT_EQ(Access::observed_landmarks(fitter).cwiseEqual(observed).count(), 2 * kLandmarkCount);
}

// Coordinates out of the int32 range saturate, NaN converts to 0 and the box arithmetic
// saturates too, so every frame has a well-defined face size (the sanitizer build checks that
// nothing here is undefined), and a point beyond the range makes the box huge, never small.
TEST_F(LandmarkIntakeTest, AnyCoordinatesGiveADefinedFaceSize) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const FaceSizeCase cases[] = {
      {kNaN, kNaN, 1},       // every row is 0: box 0..1.15
      {kInf, 100.0f, kMax},  // landmark 0's row saturates and so does the box below it
      {3e9f, 400.0f, kMax},  // the same beyond 2^31: bottom stays at the limit, no wrap to 400
      {-kInf, kInf, kMax},   // the height saturates instead of wrapping to -1
      {1e20f, -1e20f, kMax}, {kNaN, 200.0f, 230},  // a NaN landmark 0 counts as y = 0
  };
  for (const FaceSizeCase& c : cases) {
    EXPECT_EQ(face_size_of(points_with_heights(c.first_y, c.other_y)), c.face_size)
        << "landmark 0 at y = " << c.first_y << ", others at " << c.other_y;
  }
}

}  // namespace
}  // namespace facefit
