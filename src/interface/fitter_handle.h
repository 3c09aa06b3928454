#pragma once

#include <memory>
#include <utility>

#include "facefit.h"
#include "model/expression_fitter.h"
#include "model/face_model.h"

// What a FitHandle points to: the fitter behind one handle, which owns its model.
struct FitExpressionFitter {
  explicit FitExpressionFitter(std::shared_ptr<const facefit::FaceModel> model)
      : fitter(std::move(model)) {}

  facefit::ExpressionFitter fitter;
};
