/*
 * Builds uniform and normal doubles from raw engine words, so a seed repeats its sequence.
 */
#include "synthesis/seeded_random.h"

#include <cmath>

#include "synthesis/portable_math.h"

namespace facefit::tools {

double SeededRandom::uniform() {
  const auto high = static_cast<std::uint64_t>(engine_() >> 5);  // 27 bits
  const auto low = static_cast<std::uint64_t>(engine_() >> 6);   // 26 bits
  // 53 bits fit a double exactly; the largest result is 1 - 2^-53.
  return static_cast<double>((high << 26) | low) * 0x1.0p-53;
}

double SeededRandom::standard_normal() {
  double x = 0.0;
  double radius_squared = 0.0;
  // A zero radius would break the logarithm and the division below.
  do {
    x = uniform(-1.0, 1.0);
    const double y = uniform(-1.0, 1.0);
    radius_squared = x * x + y * y;
  } while (radius_squared >= 1.0 || radius_squared == 0.0);
  return x * std::sqrt(-2.0 * portable_log(radius_squared) / radius_squared);
}

}  // namespace facefit::tools
