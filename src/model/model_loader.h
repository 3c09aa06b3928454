#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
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

// Reads a model file front to back from `file`, opened for binary reading and positioned at its
// start. Returns the model, or null when the file is rejected: a format other than 0, a negative
// count, a contour list with fewer than one candidate, a block that the file is too short to
// hold, or sizes that overflow. Nothing is allocated beyond what the file can supply (for a
// regular file its size is known up front; other streams are read in bounded chunks). Bytes after
// the last block are ignored. Running out of memory throws std::bad_alloc.
std::shared_ptr<const FaceModel> load_face_model(std::FILE* file,
                                                 ModelLoadReport* report = nullptr);

}  // namespace facefit
