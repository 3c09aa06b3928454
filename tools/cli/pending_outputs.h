#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "cli/temporary_files.h"

// The pieces of a command's output safety; commands use them through OutputPlan (output_plan.h).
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

// A temporary an output is written into while the command runs (a table row by row, a video frame
// by frame), beside its destination and ending in the destination's extension (OpenCV picks a
// video's container from it). A destination that has no place of its own (stdout, a FIFO, a
// device) has its temporary in the temporary directory, ending in its extension or, without one,
// in `fallback_extension` (".avi"). It is removed unless handed to PendingOutputs::add_written,
// also when a signal ends the command.
class OutputScratch {
 public:
  explicit OutputScratch(const std::string& destination,
                         const std::string& fallback_extension = "");
  ~OutputScratch();
  OutputScratch(const OutputScratch&) = delete;
  OutputScratch& operator=(const OutputScratch&) = delete;

  const std::string& path() const { return path_; }

 private:
  friend class PendingOutputs;
  std::string path_;
  std::unique_ptr<TemporaryRegistration> registration_;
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
  // An output already written into `scratch` (made for this path): renamed into place at commit,
  // or copied through in pieces where the destination cannot be replaced, never read into memory.
  void add_written(const std::string& path, OutputScratch& scratch);
  void commit();

 private:
  struct Pending;
  // The destination's entry, or none when the bytes are to be written through it.
  std::unique_ptr<Pending> plan(const std::string& path);
  void add_bytes(const std::string& path, const void* bytes, std::size_t size);

  const InputFiles* inputs_;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::set<std::tuple<dev_t, ino_t, std::string>> destinations_;
};

// Refuses, before anything is written, an output path that is an input or is named twice (under
// any spelling): throws CommandError naming it.
void check_output_paths(const InputFiles& inputs, const std::vector<std::string>& outputs);

}  // namespace facefit::cli
