#include "cli/pending_outputs.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/command_error.h"

namespace facefit::cli {
namespace {

std::string system_reason() {
  return std::strerror(errno);
}

}  // namespace

PendingOutputs::~PendingOutputs() {
  for (const Pending& file : pending_) {
    std::remove(file.temporary.c_str());
  }
}

void PendingOutputs::add(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  write_temporary(path, bytes.data(), bytes.size());
}

void PendingOutputs::add(const std::string& path, const std::string& text) {
  write_temporary(path, text.data(), text.size());
}

std::string PendingOutputs::add_named(const std::string& path) {
  for (const Pending& file : pending_) {
    if (file.path == path) {
      throw CommandError(path + ": named for two outputs");
    }
  }
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string marker = ".tmp" + std::to_string(::getpid());
  const std::string temporary =
      has_extension ? path.substr(0, dot) + marker + path.substr(dot) : path + marker;
  pending_.push_back({path, temporary});
  return temporary;
}

void PendingOutputs::write_temporary(const std::string& path, const void* bytes, std::size_t size) {
  for (const Pending& file : pending_) {
    if (file.path == path) {
      throw CommandError(path + ": named for two outputs");
    }
  }
  const std::string temporary = path + ".tmp" + std::to_string(::getpid());
  // "x": fail rather than overwrite a file that happens to have the temporary's name.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(temporary.c_str(), "wbx"),
                                                       &std::fclose);
  if (!file) {
    throw CommandError(path + ": cannot create " + temporary + ": " + system_reason());
  }
  pending_.push_back({path, temporary});
  if (std::fwrite(bytes, 1, size, file.get()) != size) {
    throw CommandError(path + ": write failed: " + system_reason());
  }
  if (std::fclose(file.release()) != 0) {
    throw CommandError(path + ": write failed: " + system_reason());
  }
}

void PendingOutputs::commit() {
  while (!pending_.empty()) {
    const Pending& file = pending_.front();
    if (std::rename(file.temporary.c_str(), file.path.c_str()) != 0) {
      throw CommandError(file.path + ": cannot replace with " + file.temporary + ": " +
                         system_reason());
    }
    pending_.erase(pending_.begin());
  }
}

}  // namespace facefit::cli
