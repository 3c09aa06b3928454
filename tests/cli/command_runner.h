#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "facefit.h"
#include "model/face_model.h"

// Runs the real `facefit` executable and builds the files it reads.
namespace facefit::cli_test {

struct CommandResult {
  int exit_status = -1;
  std::string out;
  std::string err;
};

// A fresh directory under the test's temporary directory, removed with the object.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Names of the regular files in the directory, sorted.
  std::vector<std::string> listing() const;

 private:
  std::string path_;
};

// `facefit <arguments>` run in `directory`, stdin from `stdin_path` (or /dev/null), stdout into
// `stdout_path` when one is given (`out` is then empty).
CommandResult run_facefit(const ScratchDirectory& directory,
                          const std::vector<std::string>& arguments,
                          const std::string& stdin_path = "", const std::string& stdout_path = "");

// A shell script run with sh in `directory`, "$FACEFIT" naming the command; stdin from /dev/null.
// exit_status is the script's.
CommandResult run_script(const ScratchDirectory& directory, const std::string& script);

std::string read_text(const std::string& path);
void write_text(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);

// The frame JSON the command reads, written here independently of the command's own writer:
// every float printed with enough digits to read back exactly.
std::string frame_json_text(const FitFrame& frame);

// The small synthetic model the tests use (1200 vertices, seed 4), shared within a test process.
std::shared_ptr<const FaceModel> test_model();

// A frame of a random ground truth of the test model, Gaussian noise of 0.5 px.
FitFrame test_frame(std::uint32_t seed, bool scaled_orthographic = false);

// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace facefit::cli_test
