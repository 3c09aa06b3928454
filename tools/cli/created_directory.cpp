/*
 * Builds a directory path level by level and remembers each level it handled, so that the
 * destructor can undo the work in reverse order unless the list was cleared first.
 */
#include "cli/created_directory.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

#include "cli/command_error.h"
#include "cli/printable_text.h"

namespace facefit::cli {

CreatedDirectory::~CreatedDirectory() {
  // Children go before parents, since a parent that still holds its child is not empty.
  for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
    std::error_code ignored;
    std::filesystem::remove(*it, ignored);  // only an empty directory is removed
  }
}

void CreatedDirectory::create(const std::string& path) {
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return;
  }
  // The missing directories, innermost first, made outermost first.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path normal = std::filesystem::path(path).lexically_normal();
  if (normal.filename().empty()) {
    normal = normal.parent_path();  // "out/" is "out"
  }
  // With only a existing, a/b/c collects a/b/c, then a/b. The root is its own parent, hence the
  // break.
  for (std::filesystem::path part = normal; !part.empty() && !std::filesystem::exists(part, error);
       part = part.parent_path()) {
    missing.push_back(part);
    if (part == part.parent_path()) {
      break;
    }
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST passes because another process may have made the directory since the walk.
    if (::mkdir(it->c_str(), 0777) != 0 && errno != EEXIST) {
      throw CommandError(printable_text(it->string()) +
                         ": cannot make the directory: " + std::strerror(errno));
    }
    made_.push_back(it->string());
  }
  if (!std::filesystem::is_directory(path, error)) {
    throw CommandError(printable_text(path) + ": is not a directory");
  }
}

}  // namespace facefit::cli
