// FIT_EXP_Create and FIT_EXP_Destroy: a handle is an ExpressionFitter that owns its model.

#include <cstdio>
#include <memory>

#include "facefit.h"
#include "interface/fitter_handle.h"
#include "interface/status_boundary.h"
#include "model/model_contract.h"
#include "model/model_loader.h"

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

int create_fitter(FitHandle* handle_out, const char* model_path) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(model_path, "rb"));
  if (!file) {
    return FIT_ERROR_CANNOT_OPEN;
  }
  // What the header alone rules out is refused before the body is read.
  std::shared_ptr<const facefit::FaceModel> model =
      facefit::load_face_model(file.get(), nullptr, facefit::header_contract_violation);
  file.reset();
  if (!model || facefit::model_contract_violation(*model)) {
    return FIT_ERROR_INVALID_MODEL;
  }
  // The fitter takes the only lasting share of the model; ours ends with this function.
  *handle_out = new FitExpressionFitter(std::move(model));
  return FIT_OK;
}

}  // namespace

extern "C" FACEFIT_API int FIT_EXP_Create(FitHandle* handle_out, const char* model_path) {
  if (handle_out == nullptr || model_path == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *handle_out = nullptr;
  return facefit::status_boundary([&] { return create_fitter(handle_out, model_path); });
}

extern "C" FACEFIT_API int FIT_EXP_Destroy(FitHandle* handle_ref) {
  if (handle_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *handle_ref;
  *handle_ref = nullptr;
  return FIT_OK;
}
