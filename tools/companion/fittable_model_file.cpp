#include "companion/fittable_model_file.h"

#include <cstdio>

#include "facefit.h"
#include "model/model_contract.h"
#include "model/model_loader.h"

namespace facefit::tools {

int read_fittable_model_file(const char* path, std::shared_ptr<const FaceModel>& model) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) {
    return FIT_ERROR_CANNOT_OPEN;
  }
  std::shared_ptr<const FaceModel> loaded = load_face_model(file.get());
  if (!loaded || model_contract_violation(*loaded)) {
    return FIT_ERROR_INVALID_MODEL;
  }
  model = std::move(loaded);
  return FIT_OK;
}

}  // namespace facefit::tools
