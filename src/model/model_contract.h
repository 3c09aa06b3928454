#pragma once

#include <optional>
#include <string>

#include "model/face_model.h"
#include "model/model_loader.h"

namespace facefit {

// What a fitter relies on in its model: 100 identity and 48 expression coefficients, at least one
// vertex, at least 80 inner landmark bindings and 37 non-empty contour candidate lists, and every
// vertex index that the fit reads (the first 80 bindings, every candidate of the first 37 lists)
// inside the mesh, and every value that the fit reads (mean shape, both bases, the weights u, v of
// those bindings and candidates) finite. Returns why the model falls short, or nothing when it
// meets all of it.
std::optional<std::string> model_contract_violation(const FaceModel& model);

// The part of the same contract that the file's header alone decides (vertex and coefficient
// counts), so a file that cannot serve is refused before its body is read.
std::optional<std::string> header_contract_violation(const ModelFileHeader& header);

}  // namespace facefit
