#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/face_model.h"

namespace facefit::cli {

// A model file as the commands use it: the model and what its expression columns are called.
struct FittableModel {
  std::shared_ptr<const FaceModel> model;
  // One per expression column: the names the file carries, or expression_<j>
  // (model_expression_names.h).
  std::vector<std::string> expression_names;
};

// The model file a command fits with: `model_option` (its --model) when given, otherwise the
// default model (models/default_model.h). Throws CommandError naming the places searched when
// there is neither.
std::string model_path_or_default(const std::string& model_option);

// The model file at `path`, loaded as the library loads it and checked against what a fitter
// needs, with the expression names stored after its last block. Throws CommandError
// "<path>: <reason>" when the file cannot be opened, the loader rejects it, the model cannot be
// fitted, or its expression names are damaged.
FittableModel read_fittable_model(const std::string& path);

// The picture and the mesh file draw the model's triangles, which the fit never reads: throws
// CommandError "<path>: cannot draw this model: <which triangles>" for a triangle whose vertex is
// not in the mesh.
void refuse_undrawable_model(const std::string& path, const FaceModel& model);

}  // namespace facefit::cli
