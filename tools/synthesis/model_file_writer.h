#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "model/face_model.h"

namespace facefit::tools {

// Header values that the in-memory model does not carry.
struct ModelFileOptions {
  std::int32_t format = 0;
  // Any non-zero value marks the per-vertex pair block as present; the block always holds V pairs.
  std::int32_t aux_pair_flag = 1;
  // The names of the expression columns, stored after the last block (model_expression_names.h);
  // none when empty, otherwise one per column.
  std::vector<std::string> expression_names;
};

// The model in the library's binary file format, block by block, little-endian.
// The pair block is written when the model has pairs (aux_pair_flag then must be non-zero).
// Throws std::invalid_argument for expression names that are not one per column or not valid
// names.
std::vector<std::uint8_t> encode_face_model(const FaceModel& model,
                                            const ModelFileOptions& options = {});

// Writes encode_face_model(model) to path; throws std::runtime_error naming the path on failure.
void write_face_model(const std::string& path, const FaceModel& model,
                      const ModelFileOptions& options = {});

}  // namespace facefit::tools
