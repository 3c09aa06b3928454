#pragma once

#include <cstdint>
#include <random>

namespace facefit::tools {

// The random source of every synthetic model and ground truth. std::mt19937's output sequence is
// fixed by the C++ standard, but the standard distributions are not (libstdc++ and libc++ turn
// the same bits into different numbers), so the values are derived from the raw bits here.
class SeededRandom {
 public:
  explicit SeededRandom(std::uint32_t seed) : engine_(seed) {}

  // Uniform on [0, 1), from 53 random bits.
  double uniform();

  // Uniform on [low, high).
  double uniform(double low, double high) { return low + (high - low) * uniform(); }

  // Standard normal (mean 0, standard deviation 1), by Marsaglia's polar method.
  double standard_normal();

 private:
  std::mt19937 engine_;
};

}  // namespace facefit::tools
