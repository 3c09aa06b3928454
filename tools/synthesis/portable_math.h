#pragma once

namespace facefit::tools {

// Sine, cosine and the natural logarithm built from the IEEE basic operations only (+, -, *, /
// and exact scaling by powers of two), so that synthetic models and ground truths come out bit for
// bit the same on every platform. The C library's versions may differ in the last bit between
// x86-64 glibc and Android's bionic, which would make a model generated on one differ from the
// same seed's model on the other. Accurate to a few units in the last place of a double.

constexpr double kPi = 3.14159265358979323846;

struct SineCosine {
  double sine;
  double cosine;
};

// For |radians| up to about 1e6.
SineCosine portable_sin_cos(double radians);

inline double degrees_to_radians(double degrees) {
  return degrees * (kPi / 180.0);
}

// Natural logarithm of a finite x > 0.
double portable_log(double x);

}  // namespace facefit::tools
