#include "cli/fitter_handle.h"

#include "cli/command_error.h"
#include "cli/model_input.h"
#include "cli/printable_text.h"

namespace facefit::cli {
namespace {

// The library's status says what kind of refusal it was; the tool's own reading of the file says
// which part of it is to blame.
std::string refusal_detail(const std::string& model_path) {
  try {
    read_fittable_model(model_path);
  } catch (const CommandError& error) {
    const std::string message = error.what();
    const std::string prefix = printable_text(model_path) + ": ";
    return message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message;
  }
  return "";
}

}  // namespace

std::string fit_status_name(int status) {
  const std::string name = FIT_StatusName(status);
  return name == FIT_StatusName(-1) ? "status " + std::to_string(status) : name;
}

FitterHandle::FitterHandle(const std::string& model_path) {
  const int status = FIT_EXP_Create(&handle_, model_path.c_str());
  if (status == FIT_OK) {
    return;
  }
  const std::string detail = refusal_detail(model_path);
  throw CommandError(printable_text(model_path) +
                     ": the library cannot use this model (FIT_EXP_Create returned " +
                     fit_status_name(status) + ")" + (detail.empty() ? "" : ": " + detail));
}

}  // namespace facefit::cli
