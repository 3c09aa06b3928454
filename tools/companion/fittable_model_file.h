#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/face_model.h"

namespace facefit::tools {

// Reads a model file as FIT_EXP_Create reads it, for the bindings' libraries that keep a model of
// their own: FIT_OK with `model` set, FIT_ERROR_CANNOT_OPEN when the file cannot be opened, or
// FIT_ERROR_INVALID_MODEL when the loader rejects it or a fitter could not use it. With
// `expression_names`, also the names the file stores after its last block, one per expression
// column (expression_<j> for an unnamed one, model_expression_names.h); damaged names are then
// FIT_ERROR_INVALID_MODEL too. Running out of memory throws std::bad_alloc.
int read_fittable_model_file(const char* path, std::shared_ptr<const FaceModel>& model,
                             std::vector<std::string>* expression_names = nullptr);

}  // namespace facefit::tools
