#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "model/face_model.h"

namespace facefit {

// The seven int32 values at the start of every model file.
struct ModelFileHeader {
  std::int32_t format = 0;
  std::int32_t vertex_count = 0;
  std::int32_t triangle_count = 0;
  std::int32_t aux_pair_flag = 0;
  std::int32_t identity_count = 0;
  std::int32_t expression_count = 0;
  std::int32_t aux_column_count = 0;
};

// One block of the file as the loader met it: where it starts and how many bytes it holds.
struct ModelFileBlock {
  std::string name;
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// What the loader saw, for tools that explain a file: the header, the blocks read so far in file
// order, and why the file was rejected (empty when it was accepted).
struct ModelLoadReport {
  ModelFileHeader header;
  std::vector<ModelFileBlock> blocks;
  std::uint64_t bytes_read = 0;
  std::string rejection;
};

// The most bytes a model is read from a stream that is not a regular file (a pipe, a device):
// 1 GiB, ten times the largest public face model, so an endless stream is refused instead of
// filling memory. A regular file is limited only by its size.
constexpr std::uint64_t kMaxStreamModelBytes = std::uint64_t{1} << 30;

// A test of the header alone, before any of the body is read: why the file cannot serve, or
// nothing to read on.
using HeaderCheck = std::function<std::optional<std::string>(const ModelFileHeader&)>;

// Reads a model file front to back from `file`, opened for binary reading and positioned at its
// start. Returns the model, or null when the file is rejected: a format other than 0, a negative
// count, a header that `header_check` refuses, a contour list with fewer than one candidate, a
// block that the file is too short to hold, sizes that overflow, or a stream that is not a
// regular file going past kMaxStreamModelBytes. Nothing is allocated beyond what the file can
// supply (for a regular file its size is known up front; other streams are read in bounded
// chunks). Bytes after the last block are ignored. Running out of memory throws std::bad_alloc.
std::shared_ptr<const FaceModel> load_face_model(std::FILE* file, ModelLoadReport* report = nullptr,
                                                 const HeaderCheck& header_check = nullptr);

}  // namespace facefit
