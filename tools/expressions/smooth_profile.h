#pragma once

#include <vector>

// A smooth curve through a few measured points: the height of an eyelid along the eye, of a brow
// along its length, of a lip border across the mouth.
namespace facefit::tools {

// The monotone piecewise cubic through (knots[i], values[i]) (Fritsch and Carlson, 1980): it has
// continuous slope, passes through every point and does not overshoot between them, so a lid
// drawn through four points stays between its corners' heights where they bound it. Constant
// beyond the first and last knot. Knots must increase strictly, at least two of them.
class SmoothProfile {
 public:
  SmoothProfile() = default;
  SmoothProfile(std::vector<double> knots, std::vector<double> values);

  double operator()(double t) const;

 private:
  std::vector<double> knots_;
  std::vector<double> values_;
  std::vector<double> slopes_;
};

}  // namespace facefit::tools
