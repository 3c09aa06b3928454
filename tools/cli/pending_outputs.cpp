#include "cli/pending_outputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "cli/command_error.h"
#include "cli/printable_text.h"
#include "cli/standard_output.h"
#include "cli/temporary_files.h"

namespace facefit::cli {
namespace {

std::string system_reason(int error = errno) {
  return std::strerror(error);
}

std::string parent_directory(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) {
    return ".";
  }
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file an output names: for "-", whatever the command's standard output is.
bool stat_output(const std::string& path, struct stat& status) {
  if (names_standard_output(path)) {
    return ::fstat(STDOUT_FILENO, &status) == 0;
  }
  return ::stat(path.c_str(), &status) == 0;
}

// Where an output lands, the same for every spelling of it: the file it names when that exists,
// otherwise its directory and name. Paths whose directory is missing fall back to the text, and
// fail when written.
std::tuple<dev_t, ino_t, std::string> destination_key(const std::string& path) {
  struct stat status {};
  if (stat_output(path, status)) {
    return {status.st_dev, status.st_ino, ""};
  }
  if (::stat(parent_directory(path).c_str(), &status) == 0) {
    return {status.st_dev, status.st_ino, base_name(path)};
  }
  return {0, 0, path};
}

void write_bytes(int descriptor, const void* bytes, std::size_t size, const std::string& path) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(descriptor, next, size);
    if (written < 0 && errno == EINTR) {
      continue;
    }
    if (written <= 0) {
      throw CommandError(printable_text(path) +
                         ": write failed: " + (written == 0 ? "nothing written" : system_reason()));
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
}

// The descriptor is closed also when the write fails.
void write_all(int descriptor, const void* bytes, std::size_t size, const std::string& path) {
  try {
    write_bytes(descriptor, bytes, size, path);
  } catch (const CommandError&) {
    ::close(descriptor);
    throw;
  }
  if (::close(descriptor) != 0) {
    throw CommandError(printable_text(path) + ": write failed: " + system_reason());
  }
}

// "stdout (-)" for "-", so a message never reads as if a file named "-" were meant.
std::string output_name(const std::string& path) {
  return names_standard_output(path) ? "stdout (-)" : printable_text(path);
}

bool is_standard_output(const struct stat& file) {
  struct stat output {};
  return ::fstat(STDOUT_FILENO, &output) == 0 && output.st_dev == file.st_dev &&
         output.st_ino == file.st_ino;
}

}  // namespace

void InputFiles::add(const std::string& path) {
  struct stat status {};
  if (path != "-" && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    files_.emplace(std::make_pair(status.st_dev, status.st_ino), path);
  }
}

void InputFiles::refuse_as_output(const std::string& output) const {
  struct stat status {};
  if (!stat_output(output, status)) {
    return;  // nothing there yet, so no input either
  }
  const auto input = files_.find({status.st_dev, status.st_ino});
  if (input != files_.end()) {
    throw CommandError(output_name(output) + ": is also an input (" +
                       printable_text(input->second) + "); give another output path");
  }
}

// Either a temporary renamed to `destination` at commit, or bytes written through `path` then:
// held in memory, or read in pieces from `copied_from`, a scratch file removed afterwards.
struct PendingOutputs::Pending {
  std::string path;
  std::string destination;
  bool replaceable = true;  // a regular file, a link to one, or nothing yet
  std::string temporary;    // empty when written through
  std::string bytes;        // what is written through
  std::string copied_from;
  bool is_stdout = false;  // the path names the command's own standard output
  std::unique_ptr<TemporaryRegistration> registration;
};

namespace {

// Where a new file for `path` goes: beside the file a link names, else beside the path. A
// destination that cannot be replaced (a FIFO, a device) takes none: its scratch files go to the
// temporary directory.
std::string replacement_directory_and_name(const std::string& path, bool& replaceable) {
  if (names_standard_output(path)) {
    replaceable = false;
    return "stdout";
  }
  struct stat link_status {};
  struct stat target_status {};
  const bool exists = ::lstat(path.c_str(), &link_status) == 0;
  const bool target_exists = exists && ::stat(path.c_str(), &target_status) == 0;
  replaceable = !exists || (target_exists && S_ISREG(target_status.st_mode) &&
                            !is_standard_output(target_status));
  if (!replaceable || !S_ISLNK(link_status.st_mode) || !exists) {
    return path;
  }
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) {
    throw CommandError(printable_text(path) + ": cannot follow the link: " + system_reason());
  }
  return resolved;
}

std::string temporary_directory() {
  const char* directory = std::getenv("TMPDIR");
  return directory != nullptr && *directory != '\0' ? directory : "/tmp";
}

// Copies the file at `source` to the descriptor in pieces.
void copy_through(const std::string& source, int descriptor, const std::string& path) {
  const int input = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (input < 0) {
    throw CommandError(printable_text(path) + ": cannot read back " + printable_text(source) +
                       ": " + system_reason());
  }
  std::vector<char> piece(std::size_t{1} << 16);
  for (;;) {
    const ssize_t count = ::read(input, piece.data(), piece.size());
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      const std::string reason = count < 0 ? system_reason() : "";
      ::close(input);
      if (count < 0) {
        throw CommandError(printable_text(path) + ": cannot read back " + printable_text(source) +
                           ": " + reason);
      }
      return;
    }
    try {
      write_bytes(descriptor, piece.data(), static_cast<std::size_t>(count), path);
    } catch (const CommandError&) {
      ::close(input);
      throw;
    }
  }
}

}  // namespace

OutputScratch::OutputScratch(const std::string& destination,
                             const std::string& fallback_extension) {
  bool replaceable = true;
  const std::string beside = replacement_directory_and_name(destination, replaceable);
  const std::string name =
      replaceable ? beside : temporary_directory() + "/facefit-" + base_name(beside);
  const std::size_t slash = name.find_last_of('/');
  const std::size_t dot = name.find_last_of('.');
  const bool has_extension =
      dot != std::string::npos && (slash == std::string::npos || dot > slash + 1);
  const std::string marker = ".partial" + std::to_string(::getpid());
  if (has_extension) {
    path_ = name.substr(0, dot) + marker + name.substr(dot);
  } else {
    path_ = name + marker + (replaceable ? "" : fallback_extension);
  }
  registration_ = std::make_unique<TemporaryRegistration>(path_);
}

OutputScratch::~OutputScratch() {
  if (!path_.empty()) {
    ::unlink(path_.c_str());
  }
}

PendingOutputs::PendingOutputs(const InputFiles* inputs) : inputs_(inputs) {}

PendingOutputs::~PendingOutputs() {
  for (const auto& file : pending_) {
    if (!file->temporary.empty()) {
      ::unlink(file->temporary.c_str());
    }
    if (!file->copied_from.empty()) {
      ::unlink(file->copied_from.c_str());
    }
  }
}

void PendingOutputs::add(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  add_bytes(path, bytes.data(), bytes.size());
}

void PendingOutputs::add(const std::string& path, const std::string& text) {
  add_bytes(path, text.data(), text.size());
}

std::unique_ptr<PendingOutputs::Pending> PendingOutputs::plan(const std::string& path) {
  if (inputs_ != nullptr) {
    inputs_->refuse_as_output(path);
  }
  if (!destinations_.insert(destination_key(path)).second) {
    throw CommandError(output_name(path) + ": named for two outputs");
  }
  auto file = std::make_unique<Pending>();
  file->path = path;
  if (names_standard_output(path)) {
    file->destination = path;
    file->is_stdout = true;
    file->replaceable = false;
    return file;
  }
  struct stat target_status {};
  if (::stat(path.c_str(), &target_status) == 0) {
    if (S_ISDIR(target_status.st_mode)) {
      throw CommandError(printable_text(path) + ": is a directory");
    }
    // /dev/stdout, or the file stdout is redirected to: a new file in its place would be cut off
    // from the descriptor, so the bytes go out through stdout, in order with the rest.
    file->is_stdout = is_standard_output(target_status);
  }
  file->destination = replacement_directory_and_name(path, file->replaceable);
  return file;
}

void PendingOutputs::add_bytes(const std::string& path, const void* bytes, std::size_t size) {
  std::unique_ptr<Pending> file = plan(path);
  if (!file->replaceable) {
    file->bytes.assign(static_cast<const char*>(bytes), size);
    pending_.push_back(std::move(file));
    return;
  }
  file->temporary = file->destination + ".tmp" + std::to_string(::getpid());
  file->registration = std::make_unique<TemporaryRegistration>(file->temporary);
  // O_EXCL: fail rather than overwrite a file that happens to have the temporary's name.
  const int descriptor =
      ::open(file->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    throw CommandError(printable_text(path) + ": cannot create " + printable_text(file->temporary) +
                       ": " + system_reason());
  }
  Pending& added = *file;
  pending_.push_back(std::move(file));
  write_all(descriptor, bytes, size, added.path);
}

void PendingOutputs::add_written(const std::string& path, OutputScratch& scratch) {
  std::unique_ptr<Pending> file = plan(path);
  (file->replaceable ? file->temporary : file->copied_from) = scratch.path_;
  file->registration = std::move(scratch.registration_);
  scratch.path_.clear();
  pending_.push_back(std::move(file));
}

void PendingOutputs::commit() {
  for (const auto& file : pending_) {
    if (file->replaceable) {
      continue;
    }
    if (file->is_stdout && file->copied_from.empty()) {
      write_stdout(file->bytes);
      continue;
    }
    if (file->is_stdout) {
      flush_stdout();
      copy_through(file->copied_from, STDOUT_FILENO, file->path);
    } else {
      const int descriptor =
          ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (descriptor < 0) {
        throw CommandError(printable_text(file->path) +
                           ": cannot open for writing: " + system_reason());
      }
      if (file->copied_from.empty()) {
        write_all(descriptor, file->bytes.data(), file->bytes.size(), file->path);
      } else {
        try {
          copy_through(file->copied_from, descriptor, file->path);
        } catch (const CommandError&) {
          ::close(descriptor);
          throw;
        }
        if (::close(descriptor) != 0) {
          throw CommandError(printable_text(file->path) + ": write failed: " + system_reason());
        }
      }
    }
    if (!file->copied_from.empty()) {
      ::unlink(file->copied_from.c_str());
      file->copied_from.clear();
    }
  }
  for (auto& file : pending_) {
    if (!file->temporary.empty()) {
      if (::rename(file->temporary.c_str(), file->destination.c_str()) != 0) {
        throw CommandError(printable_text(file->path) + ": cannot replace with " +
                           printable_text(file->temporary) + ": " + system_reason());
      }
      file->temporary.clear();
    }
  }
  pending_.clear();
}

void check_output_paths(const InputFiles& inputs, const std::vector<std::string>& outputs) {
  std::set<std::tuple<dev_t, ino_t, std::string>> destinations;
  for (const std::string& output : outputs) {
    inputs.refuse_as_output(output);
    if (!destinations.insert(destination_key(output)).second) {
      throw CommandError(output_name(output) + ": named for two outputs");
    }
  }
}

}  // namespace facefit::cli
