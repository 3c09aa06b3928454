#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "facefit.h"
#include "model/face_model.h"

namespace facefit::fuzz {

// Stops the run with a message when a property of the library does not hold; libFuzzer then
// saves the input as a crash.
void require(bool condition, const char* property);

// A file that lives in memory (memfd) under a path that fopen() can open: a regular file of
// known size, as a model on disk is, but nothing touches the file system.
class MemoryFile {
 public:
  MemoryFile();
  ~MemoryFile();
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  // Replaces the whole content.
  void assign(const std::uint8_t* bytes, std::size_t size);
  void assign(const std::vector<std::uint8_t>& bytes) { assign(bytes.data(), bytes.size()); }
  const std::string& path() const { return path_; }

 private:
  int descriptor_ = -1;
  std::string path_;
};

// Whether two models hold the same blocks with the same bits (NaNs included).
bool same_model(const FaceModel& a, const FaceModel& b);

// What every call of FIT_SingleRGB must leave in the record, whatever the input: finite outputs,
// a pose whose last row is 0 0 0 1, and, for a frame that was not fitted, exactly the identity
// pose and zero coefficients.
void require_sane_outputs(const FitFrame& frame);

}  // namespace facefit::fuzz
