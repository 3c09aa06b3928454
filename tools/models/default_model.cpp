#include "models/default_model.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

// CMake names the model file and states where it lies relative to each program, in the installed
// tree and in the build tree (tools/CMakeLists.txt).
#if !defined(FACEFIT_DEFAULT_MODEL_NAME) || !defined(FACEFIT_MODEL_DIR_FROM_BINDIR) ||           \
    !defined(FACEFIT_MODEL_DIR_FROM_LIBDIR) || !defined(FACEFIT_BUILD_MODEL_DIR_FROM_COMMAND) || \
    !defined(FACEFIT_BUILD_MODEL_DIR_FROM_LIBRARY)
#error "the default model's directories are set by tools/CMakeLists.txt"
#endif

namespace facefit::tools {
namespace {

namespace fs = std::filesystem;

// An object of this file: its address names the shared object the code was linked into.
const char kThisObject = 0;

std::optional<std::string> canonical_path(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  if (error) {
    return std::nullopt;
  }
  return resolved.string();
}

}  // namespace

const char* const kDefaultModelFileName = FACEFIT_DEFAULT_MODEL_NAME;

std::vector<std::string> default_model_candidates(const std::string& program_path,
                                                  FacefitProgram program) {
  const fs::path directory = fs::path(program_path).parent_path();
  const bool command = program == FacefitProgram::command;
  const fs::path relative_dirs[] = {
      ".",
      command ? FACEFIT_MODEL_DIR_FROM_BINDIR : FACEFIT_MODEL_DIR_FROM_LIBDIR,
      command ? FACEFIT_BUILD_MODEL_DIR_FROM_COMMAND : FACEFIT_BUILD_MODEL_DIR_FROM_LIBRARY,
  };
  std::vector<std::string> candidates;
  for (const fs::path& relative : relative_dirs) {
    // An absolute directory (an install with an absolute data directory) replaces the program's.
    const std::string candidate =
        (directory / relative / kDefaultModelFileName).lexically_normal().string();
    if (std::find(candidates.begin(), candidates.end(), candidate) == candidates.end()) {
      candidates.push_back(candidate);
    }
  }
  return candidates;
}

std::optional<std::string> running_program_path(FacefitProgram program) {
  if (program == FacefitProgram::command) {
    return canonical_path("/proc/self/exe");
  }
  Dl_info info{};
  if (::dladdr(&kThisObject, &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0') {
    return std::nullopt;
  }
  return canonical_path(info.dli_fname);
}

DefaultModelSearch find_default_model(FacefitProgram program) {
  DefaultModelSearch search;
  const std::optional<std::string> program_path = running_program_path(program);
  if (!program_path) {
    return search;
  }
  search.searched = default_model_candidates(*program_path, program);
  for (const std::string& candidate : search.searched) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) {
      search.found = candidate;
      break;
    }
  }
  return search;
}

}  // namespace facefit::tools
