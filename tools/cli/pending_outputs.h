#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace facefit::cli {

// The regular files a command reads, known by identity (device and inode), so that no output can
// replace one of them whatever name it is given: the same name, another spelling of it, a
// symbolic or a hard link. Standard input and other files that are not regular files are not kept:
// writing to a terminal or a pipe destroys nothing.
class InputFiles {
 public:
  void add(const std::string& path);

  // Throws CommandError "<output>: is also an input (<input>); give another output path" when
  // `output` names one of the inputs.
  void refuse_as_output(const std::string& output) const;

 private:
  std::map<std::pair<dev_t, ino_t>, std::string> files_;
};

// The files one command writes, published together. A destination that is a regular file, or
// does not exist yet, is written in full to a temporary next to it when it is added, and commit()
// renames the temporaries into place only once all of them are written; a symbolic link to a
// regular file has the file it names replaced the same way, and stays a link. Anything else (a
// FIFO, a device such as /dev/stdout, a link to one, a dangling link) cannot be replaced without
// destroying it, so commit() writes through it, before any rename; the command's own standard
// output ("-", /dev/stdout, or the file stdout is redirected to) is written to stdout. Temporaries
// that were never committed are removed, also when a signal ends the command, so a failing command
// leaves no half-written output behind. Throws CommandError naming the file.
class PendingOutputs {
 public:
  // Outputs that are one of `inputs` are refused; the files must outlive this object.
  explicit PendingOutputs(const InputFiles* inputs = nullptr);
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  ~PendingOutputs();

  void add(const std::string& path, const std::vector<std::uint8_t>& bytes);
  void add(const std::string& path, const std::string& text);
  void commit();

 private:
  struct Pending;
  void add_bytes(const std::string& path, const void* bytes, std::size_t size);

  const InputFiles* inputs_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::set<std::tuple<dev_t, ino_t, std::string>> destinations_;
};

// Refuses, before anything is written, an output path that is an input or is named twice (under
// any spelling): throws CommandError naming it.
void check_output_paths(const InputFiles& inputs, const std::vector<std::string>& outputs);

}  // namespace facefit::cli
