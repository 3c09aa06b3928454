/*
 * Reads, checks and only then hands over a model: both outputs are assigned after the last check
 * that can fail, so an error code leaves the caller's values as they were.
 */
#include "companion/fittable_model_file.h"

#include <cstdio>

#include "expressions/model_expression_names.h"
#include "facefit.h"
#include "model/model_contract.h"
#include "model/model_loader.h"

namespace facefit::tools {

int read_fittable_model_file(const char* path, std::shared_ptr<const FaceModel>& model,
                             std::vector<std::string>* expression_names) {
  // The deleter closes the file on every return and when an allocation throws.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), &std::fclose);
  if (!file) {
    return FIT_ERROR_CANNOT_OPEN;
  }
  std::shared_ptr<const FaceModel> loaded = load_face_model(file.get());
  if (!loaded || model_contract_violation(*loaded)) {
    return FIT_ERROR_INVALID_MODEL;
  }
  if (expression_names != nullptr) {
    // The column count comes from the loaded model, so names can only be read after it.
    const auto count = static_cast<std::int32_t>(loaded->expression_basis.cols());
    const StoredExpressionNames stored = read_expression_names(file.get(), count);
    if (stored.damage) {
      return FIT_ERROR_INVALID_MODEL;
    }
    *expression_names = expression_column_names(stored.names, count);
  }
  model = std::move(loaded);
  return FIT_OK;
}

}  // namespace facefit::tools
