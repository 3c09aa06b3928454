/*
 * Backs the fuzzers with a check that aborts the run, an in-memory file for input bytes, and
 * comparisons of models and fit results. Each fuzz input replaces the content of one MemoryFile,
 * whose path can then be opened by name any number of times. The model comparison only returns an
 * answer, while the output check and the file writes end in require, so a failure there stops the
 * process.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace facefit::fuzz {
namespace {

// Shapes are compared first because memcmp reads a.size() floats from both sides, and 2x3 and 3x2
// blocks hold equally many. Comparing bits lets identical NaNs match and tells 0.0 from -0.0.
template <typename Dense>
bool same_dense(const Dense& a, const Dense& b) {
  return a.rows() == b.rows() && a.cols() == b.cols() &&
         (a.size() == 0 ||
          std::memcmp(a.data(), b.data(), sizeof(float) * static_cast<std::size_t>(a.size())) == 0);
}

template <typename Record>
bool same_records(const std::vector<Record>& a, const std::vector<Record>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), sizeof(Record) * a.size()) == 0);
}

}  // namespace

void require(bool condition, const char* property) {
  if (!condition) {
    std::fprintf(stderr, "facefit fuzz check failed: %s\n", property);
    std::abort();
  }
}

MemoryFile::MemoryFile() {
  descriptor_ = memfd_create("facefit-fuzz-input", MFD_CLOEXEC);
  if (descriptor_ < 0) {
    throw std::runtime_error("memfd_create failed");
  }
  // The path works only while the descriptor stays open, so the destructor alone closes it.
  path_ = "/proc/self/fd/" + std::to_string(descriptor_);
}

MemoryFile::~MemoryFile() {
  close(descriptor_);
}

void MemoryFile::assign(const std::uint8_t* bytes, std::size_t size) {
  // Without this, a 40-byte input after a 100-byte one would keep 60 old bytes at its end.
  require(ftruncate(descriptor_, 0) == 0, "ftruncate of the memory file");
  std::size_t written = 0;
  while (written < size) {
    // pwrite may store fewer bytes than asked, so the loop resumes at the count reached. A return
    // of 0 fails too, as it would otherwise loop forever.
    const ssize_t count =
        pwrite(descriptor_, bytes + written, size - written, static_cast<off_t>(written));
    require(count > 0, "write to the memory file");
    written += static_cast<std::size_t>(count);
  }
}

bool same_model(const FaceModel& a, const FaceModel& b) {
  if (!same_dense(a.mean_shape, b.mean_shape) || !same_dense(a.identity_basis, b.identity_basis) ||
      !same_dense(a.expression_basis, b.expression_basis) ||
      !same_dense(a.aux_vertex_matrix, b.aux_vertex_matrix) ||
      !same_dense(a.aux_mean, b.aux_mean) || !same_dense(a.aux_basis, b.aux_basis) ||
      !same_records(a.aux_vertex_pairs, b.aux_vertex_pairs) ||
      !same_records(a.triangles, b.triangles) ||
      !same_records(a.fixed_bindings, b.fixed_bindings) ||
      a.contour_candidates.size() != b.contour_candidates.size()) {
    return false;
  }
  // The list counts are equal by now, so the index is valid in both models.
  for (std::size_t list = 0; list < a.contour_candidates.size(); ++list) {
    if (!same_records(a.contour_candidates[list], b.contour_candidates[list])) {
      return false;
    }
  }
  return true;
}

void require_sane_outputs(const FitFrame& frame) {
  bool finite = true;
  for (float value : frame.pose) {
    finite = finite && std::isfinite(value);
  }
  bool zero_coeffs = true;
  for (float value : frame.identity_coeffs) {
    finite = finite && std::isfinite(value);
    zero_coeffs = zero_coeffs && value == 0.0f;
  }
  for (float value : frame.expression_coeffs) {
    finite = finite && std::isfinite(value);
    zero_coeffs = zero_coeffs && value == 0.0f;
  }
  require(finite, "every output of FIT_SingleRGB is finite");
  // The pose is column-major, so row 3 of column c is at 4c + 3.
  require(frame.pose[3] == 0.0f && frame.pose[7] == 0.0f && frame.pose[11] == 0.0f &&
              frame.pose[15] == 1.0f,
          "the last row of the pose is 0 0 0 1");

  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  const bool identity_pose = std::memcmp(frame.pose, identity, sizeof identity) == 0;
  if (identity_pose) {
    // The identity pose is what a frame that was not fitted gets; a fitted face is never exactly
    // at the camera centre with the identity rotation.
    require(zero_coeffs, "a frame answered with the identity pose has zero coefficients");
  }
}

}  // namespace facefit::fuzz
