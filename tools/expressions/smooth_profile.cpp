/*
 * Interpolates measured points with cubic pieces whose slopes are limited to keep each piece
 * monotone. The constructor validates the points and works out one slope per knot; evaluation then
 * only finds the piece around t and blends its two ends. A default-constructed profile has no
 * knots and must be assigned a real one before it is called.
 */
#include "expressions/smooth_profile.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace facefit::tools {

SmoothProfile::SmoothProfile(std::vector<double> knots, std::vector<double> values)
    : knots_(std::move(knots)), values_(std::move(values)) {
  const std::size_t count = knots_.size();
  if (count < 2 || values_.size() != count) {
    throw std::invalid_argument("a profile needs at least two points, one value per knot");
  }
  std::vector<double> secants(count - 1);
  for (std::size_t i = 0; i + 1 < count; ++i) {
    const double step = knots_[i + 1] - knots_[i];
    // The negated form also rejects a NaN step, and it protects the division below.
    if (!(step > 0.0)) {
      throw std::invalid_argument("the knots of a profile must increase");
    }
    secants[i] = (values_[i + 1] - values_[i]) / step;
  }
  // Slopes from the neighbouring secants (their harmonic mean, 0 at a local extremum) keep each
  // piece monotone between its points.
  slopes_.assign(count, 0.0);
  slopes_.front() = secants.front();
  slopes_.back() = secants.back();
  for (std::size_t i = 1; i + 1 < count; ++i) {
    const double before = secants[i - 1];
    const double after = secants[i];
    if (before * after > 0.0) {
      // Secants 1 and 3 give 2 / (1 + 1/3) = 1.5, nearer the flatter side than their plain mean of
      // 2.
      slopes_[i] = 2.0 / (1.0 / before + 1.0 / after);
    }
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (secants[i] == 0.0) {
      // A piece between equal values must stay flat, and a zero secant cannot be divided by below.
      slopes_[i] = slopes_[i + 1] = 0.0;
    } else {
      // Bound the end slopes so no piece overshoots.
      slopes_[i] = std::clamp(slopes_[i] / secants[i], 0.0, 3.0) * secants[i];
      slopes_[i + 1] = std::clamp(slopes_[i + 1] / secants[i], 0.0, 3.0) * secants[i];
    }
  }
}

double SmoothProfile::operator()(double t) const {
  if (t <= knots_.front()) {
    return values_.front();
  }
  if (t >= knots_.back()) {
    return values_.back();
  }
  const auto after = std::upper_bound(knots_.begin(), knots_.end(), t);
  // With knots 0, 1, 2 and t = 1, upper_bound finds knot 2, so i = 1 and s = 0. The early returns
  // above guarantee that knots i and i + 1 both exist.
  const auto i = static_cast<std::size_t>(after - knots_.begin()) - 1;
  const double step = knots_[i + 1] - knots_[i];
  const double s = (t - knots_[i]) / step;
  // Cubic Hermite basis on [0, 1].
  const double h00 = (1.0 + 2.0 * s) * (1.0 - s) * (1.0 - s);
  const double h10 = s * (1.0 - s) * (1.0 - s);
  const double h01 = s * s * (3.0 - 2.0 * s);
  const double h11 = s * s * (s - 1.0);
  // Slopes are per unit of t while the basis runs over s, so each is scaled by step.
  return h00 * values_[i] + h10 * step * slopes_[i] + h01 * values_[i + 1] +
         h11 * step * slopes_[i + 1];
}

}  // namespace facefit::tools
