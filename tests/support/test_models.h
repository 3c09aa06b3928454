#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/face_model.h"

namespace facefit::testing {

// Little-endian model file bytes, written field by field, for hand-made edge cases.
class ModelBytes {
 public:
  ModelBytes& put_int(std::int32_t value);
  ModelBytes& put_float(float value);
  // `count` floats with the values first, first + 1, ... so misplaced reads show.
  ModelBytes& put_float_run(std::size_t count, float first = 0.0f);
  ModelBytes& put_point(const SurfacePoint& point);
  ModelBytes& put_header(std::int32_t vertex_count, std::int32_t triangle_count,
                         std::int32_t aux_pair_flag, std::int32_t identity_count,
                         std::int32_t expression_count, std::int32_t aux_column_count);
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::uint8_t> bytes_;
};

// A small model that meets everything a fitter needs: 100 identity and 48 expression columns
// with distinct values, 80 fixed bindings and 37 contour lists of up to three candidates.
FaceModel small_fitting_model(std::int32_t vertex_count = 6);

// A file in the temporary directory holding the given bytes; removed on destruction.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::vector<std::uint8_t>& bytes);
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace facefit::testing
