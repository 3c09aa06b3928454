/*
 * Finds and opens the model that a fitting command works with. model_path_or_default settles the
 * path, and read_fittable_model loads the file and checks it in stages, each failure ending in a
 * CommandError. refuse_undrawable_model is a separate step for callers that draw, since a model
 * can be fitted even when its triangles are unusable.
 */
#include "cli/model_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/command_error.h"
#include "cli/printable_text.h"
#include "expressions/model_expression_names.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "models/default_model.h"
#include "report/triangle_indices.h"

namespace facefit::cli {

// A given path is returned as it is; whether it exists shows only when the file is opened.
std::string model_path_or_default(const std::string& model_option) {
  if (!model_option.empty()) {
    return model_option;
  }
  const tools::DefaultModelSearch search =
      tools::find_default_model(tools::FacefitProgram::command);
  if (search.found) {
    return *search.found;
  }
  std::string searched;
  // Two candidates are joined as "A, B"; with none, the message says that the command cannot tell
  // where it is.
  for (const std::string& candidate : search.searched) {
    searched += (searched.empty() ? "" : ", ") + printable_text(candidate);
  }
  throw CommandError(
      "no --model given and no default model " +
      (searched.empty() ? std::string("(the command cannot tell where it is)") : "at " + searched) +
      "; give --model M.bin");
}

FittableModel read_fittable_model(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw CommandError(printable_text(path) + ": cannot open: " + std::strerror(errno));
  }
  ModelLoadReport report;
  std::shared_ptr<const FaceModel> model = load_face_model(file.get(), &report);
  if (!model) {
    throw CommandError(printable_text(path) + ": not a face model file: " +
                       (report.rejection.empty() ? "rejected by the loader" : report.rejection));
  }
  // The contract comes before the names, so a model failing both is reported as unfit.
  if (const auto violation = model_contract_violation(*model)) {
    throw CommandError(printable_text(path) + ": the model cannot be fitted: " + *violation);
  }
  const auto expression_count = static_cast<std::int32_t>(model->expression_basis.cols());
  const tools::StoredExpressionNames stored =
      tools::read_expression_names(file.get(), expression_count);
  if (stored.damage) {
    throw CommandError(
        printable_text(path) +
        ": the expression names after the model's last block are damaged: " + *stored.damage);
  }
  // The stored names may be empty; the column count lets the missing ones be filled in.
  return {model, tools::expression_column_names(stored.names, expression_count)};
}

void refuse_undrawable_model(const std::string& path, const FaceModel& model) {
  if (const auto problem = tools::triangle_index_problem(model)) {
    throw CommandError(printable_text(path) +
                       ": cannot draw this model (--svg, --obj): " + *problem);
  }
}

}  // namespace facefit::cli
