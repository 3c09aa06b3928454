#pragma once

#include <string>
#include <vector>

// An output directory made for a command's files: made when the first file goes into it, with
// any missing parents, and removed again (each directory it made, when still empty) unless the
// command keeps it after committing its outputs, so a failed command leaves nothing behind.
namespace facefit::cli {

class CreatedDirectory {
 public:
  CreatedDirectory() = default;
  ~CreatedDirectory();
  CreatedDirectory(const CreatedDirectory&) = delete;
  CreatedDirectory& operator=(const CreatedDirectory&) = delete;

  // Makes `path` and its missing parents; nothing when it is a directory already. Throws
  // CommandError naming the path when it is something else or cannot be made.
  void create(const std::string& path);

  // The directories stay.
  void keep() { made_.clear(); }

 private:
  std::vector<std::string> made_;  // outermost first
};

}  // namespace facefit::cli
