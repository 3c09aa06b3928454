/*
 * Checks the portable sine, cosine and logarithm against the C library with tolerances near double
 * rounding, and the seeded random source by its statistics. The math tests sweep fixed inputs,
 * while the random test draws from fixed seeds and compares sample averages with their expected
 * values.
 */
#include "synthesis/portable_math.h"

#include <cmath>

#include <gtest/gtest.h>

#include "synthesis/seeded_random.h"

namespace facefit::tools {
namespace {

TEST(PortableMath, SineAndCosineAgreeWithTheCLibraryInEveryQuadrant) {
  for (int step = -2000; step <= 2000; ++step) {
    const double radians = step * 0.0123;  // about -24.6..24.6, every quadrant several times
    const SineCosine value = portable_sin_cos(radians);
    EXPECT_NEAR(value.sine, std::sin(radians), 4e-16) << radians;
    EXPECT_NEAR(value.cosine, std::cos(radians), 4e-16) << radians;
  }
  // Multiples of pi/2 land exactly on the axes.
  EXPECT_EQ(portable_sin_cos(0.0).cosine, 1.0);
  EXPECT_NEAR(portable_sin_cos(kPi / 2).cosine, 0.0, 1e-16);
  EXPECT_NEAR(portable_sin_cos(-kPi).sine, 0.0, 1e-15);
}

TEST(PortableMath, LogarithmAgreesWithTheCLibrary) {
  for (const double x : {1e-300, 1e-12, 0.001, 0.5, 0.70710678, 0.9999999, 1.0, 1.0000001, 2.0,
                         3.14159, 1e6, 1e300}) {
    // The tolerance is absolute while the logarithm is below 1 in size and relative above that: at
    // 1e300, where it is about 690.8, it allows 6.9e-13.
    EXPECT_NEAR(portable_log(x), std::log(x), 1e-15 * std::max(1.0, std::abs(std::log(x)))) << x;
  }
}

TEST(SeededRandom, DrawsUniformAndStandardNormalValues) {
  SeededRandom random(42);
  constexpr int kDraws = 20000;
  double uniform_sum = 0.0;
  double normal_sum = 0.0;
  double normal_squares = 0.0;
  for (int draw = 0; draw < kDraws; ++draw) {
    const double u = random.uniform();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
    uniform_sum += u;
    const double z = random.standard_normal();
    normal_sum += z;
    normal_squares += z * z;
  }
  // Bounds of about five standard errors.
  EXPECT_NEAR(uniform_sum / kDraws, 0.5, 0.01);
  // The standard error of this mean is 1 / sqrt(20000), about 0.0071, and five of them give 0.035.
  EXPECT_NEAR(normal_sum / kDraws, 0.0, 0.035);
  EXPECT_NEAR(normal_squares / kDraws, 1.0, 0.05);
  SeededRandom same(42);
  SeededRandom other(43);
  const double first = same.uniform();
  EXPECT_EQ(first, SeededRandom(42).uniform());
  EXPECT_NE(first, other.uniform());
}

}  // namespace
}  // namespace facefit::tools
