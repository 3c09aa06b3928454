#include "synthesis/portable_math.h"

#include <cmath>

namespace facefit::tools {
namespace {

// pi/2 split so that k * kHalfPiHigh is exact for |k| < 2^20 (its low 20 bits are zero): the
// reduced angle then loses nothing to the subtraction (Cody and Waite).
constexpr double kHalfPi = 1.57079632679489661923;
constexpr double kHalfPiHigh = 1.57079632673412561417;
constexpr double kHalfPiLow = 6.07710050650619224932e-11;

// Taylor series on |r| <= pi/4; the first omitted terms are below 1e-17 relative.
constexpr int kSineTerms = 10;
constexpr int kCosineTerms = 10;

double sine_series(double r) {
  const double r2 = r * r;
  double term = r;
  double sum = r;
  for (int n = 1; n < kSineTerms; ++n) {
    term *= -r2 / static_cast<double>((2 * n) * (2 * n + 1));
    sum += term;
  }
  return sum;
}

double cosine_series(double r) {
  const double r2 = r * r;
  double term = 1.0;
  double sum = 1.0;
  for (int n = 1; n < kCosineTerms; ++n) {
    term *= -r2 / static_cast<double>((2 * n - 1) * (2 * n));
    sum += term;
  }
  return sum;
}

constexpr double kLn2 = 0.693147180559945309417;
constexpr double kSqrtHalf = 0.707106781186547524401;
// ln(m) = 2 atanh(z), z = (m - 1) / (m + 1), |z| <= 0.172 for m in [sqrt(1/2), sqrt(2)): the odd
// powers up to z^31 leave an error below 1e-24.
constexpr int kHighestAtanhPower = 31;

}  // namespace

SineCosine portable_sin_cos(double radians) {
  const double quarter_turns = std::floor(radians / kHalfPi + 0.5);
  const double reduced = (radians - quarter_turns * kHalfPiHigh) - quarter_turns * kHalfPiLow;
  const double s = sine_series(reduced);
  const double c = cosine_series(reduced);
  const long long quadrant = static_cast<long long>(quarter_turns) & 3;
  switch (quadrant) {
    case 0:
      return {s, c};
    case 1:
      return {c, -s};
    case 2:
      return {-s, -c};
    default:
      return {-c, s};
  }
}

double portable_log(double x) {
  int exponent = 0;
  double mantissa = std::frexp(x, &exponent);  // exact: x = mantissa * 2^exponent, [0.5, 1)
  if (mantissa < kSqrtHalf) {
    mantissa *= 2.0;
    exponent -= 1;
  }
  const double z = (mantissa - 1.0) / (mantissa + 1.0);
  const double z2 = z * z;
  double power = z;
  double sum = z;
  for (int n = 3; n <= kHighestAtanhPower; n += 2) {
    power *= z2;
    sum += power / static_cast<double>(n);
  }
  return 2.0 * sum + static_cast<double>(exponent) * kLn2;
}

}  // namespace facefit::tools
