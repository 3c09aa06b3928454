#pragma once

#include <cstddef>
#include <string>

// A model file held in memory (an Android asset, bytes a Python program has), handed to readers
// that take only a path: FIT_EXP_Create and the companion's model. The bytes go into an anonymous
// in-memory file (memfd_create), or, where the system has none, into a private temporary file
// (owner-only, made with mkostemp in a directory the caller names) that is removed again at once,
// while it is still open. Either way the readers open it through /proc/self/fd/N for as long as
// the copy lives, and nothing is left on disk, not even when the process dies.
namespace facefit::tools {

class ModelFileCopy {
 public:
  // `memory_if_available` takes the in-memory file where the system offers one. On Android the
  // app sandbox's system call filter kills a process that calls what it does not allow rather
  // than failing the call, so there memfd_create is tried only from API level 30, where the C
  // library itself offers it.
  enum class Storage { memory_if_available, temporary_file };

  // Throws std::system_error when no file can be made (the temporary file is tried after a
  // failed memfd_create).
  explicit ModelFileCopy(const std::string& temporary_directory,
                         Storage storage = Storage::memory_if_available);
  ~ModelFileCopy();
  ModelFileCopy(const ModelFileCopy&) = delete;
  ModelFileCopy& operator=(const ModelFileCopy&) = delete;

  // Adds bytes at the end of the file. Throws std::system_error when they cannot all be written
  // (a full disk; ENOMEM or ENOSPC for the in-memory file).
  void append(const void* bytes, std::size_t size);

  // Where a reader opens the bytes written so far: /proc/self/fd/N.
  const std::string& path() const { return path_; }

  bool in_memory() const { return in_memory_; }

 private:
  int descriptor_ = -1;
  std::string path_;
  bool in_memory_ = false;
};

}  // namespace facefit::tools
