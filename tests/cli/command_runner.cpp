/*
 * Composes sh command lines that run the executable inside a scratch directory, and makes the
 * inputs the tests feed it. run_facefit and run_script quote their words and add the redirections;
 * run_shell executes the line, reads the two capture files and deletes them. The capture files are
 * named after the directory, so two runs in one ScratchDirectory must not overlap.
 */
#include "command_runner.h"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit::cli_test {
namespace {

// Inside single quotes sh takes each character literally and has no escape, so a quote in the word
// closes the quoting, adds \' and opens it again: it's becomes 'it'\''s'. An empty word becomes ''
// and still arrives as an argument.
std::string shell_quoted(const std::string& word) {
  std::string quoted = "'";
  for (const char c : word) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Nine significant digits tell any two floats apart: 0.1f prints as 0.100000001 and reads back to
// the same bits. The value must be finite, as JSON has no infinity or NaN.
std::string exact_number(float value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
  return text;
}

}  // namespace

ScratchDirectory::ScratchDirectory() {
  std::string pattern = ::testing::TempDir() + "facefit_cli_XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable string that ends in them; path_ is
  // set once the name is final.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot create a scratch directory under " + ::testing::TempDir());
  }
  path_ = pattern;
}

ScratchDirectory::~ScratchDirectory() {
  // With an error_code remove_all reports a failure instead of throwing it; an exception leaving a
  // destructor would end the test process.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchDirectory::listing() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // directory_iterator promises no order, and callers compare listings with ==. Subdirectories
  // appear by name, their contents do not.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Runs a shell command line whose output goes to out_path and err_path, and collects both.
CommandResult run_shell(const std::string& command, const std::string& out_path,
                        const std::string& err_path) {
  const int status = std::system(command.c_str());
  CommandResult result;
  // std::system returns a wait status, not an exit code; -1 stands for a shell that did not exit
  // normally.
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // When run_facefit was given a stdout_path, out_path was never created: read_text then yields an
  // empty string and the remove below fails without effect.
  result.out = read_text(out_path);
  result.err = read_text(err_path);
  std::remove(out_path.c_str());
  std::remove(err_path.c_str());
  return result;
}

}  // namespace

CommandResult run_facefit(const ScratchDirectory& directory,
                          const std::vector<std::string>& arguments, const std::string& stdin_path,
                          const std::string& stdout_path) {
  std::string command =
      "cd " + shell_quoted(directory.path()) + " && " + shell_quoted(FACEFIT_COMMAND_PATH);
  for (const std::string& argument : arguments) {
    command += " " + shell_quoted(argument);
  }
  // Outside the scratch directory, so the command's own files are all that is in it.
  const std::string out_path = directory.path() + ".stdout";
  const std::string err_path = directory.path() + ".stderr";
  // These redirections belong to the command after the &&, so a relative stdin_path or stdout_path
  // is resolved inside the scratch directory.
  command += " < " + shell_quoted(stdin_path.empty() ? "/dev/null" : stdin_path) + " > " +
             shell_quoted(stdout_path.empty() ? out_path : stdout_path) + " 2> " +
             shell_quoted(err_path);
  return run_shell(command, out_path, err_path);
}

CommandResult run_script(const ScratchDirectory& directory, const std::string& script) {
  const std::string out_path = directory.path() + ".stdout";
  const std::string err_path = directory.path() + ".stderr";
  // The script is one quoted word for an inner sh, so the redirections cover everything it runs
  // and the outer shell leaves "$FACEFIT" unexpanded.
  const std::string command = "cd " + shell_quoted(directory.path()) +
                              " && FACEFIT=" + shell_quoted(FACEFIT_COMMAND_PATH) + " sh -c " +
                              shell_quoted(script) + " < /dev/null > " + shell_quoted(out_path) +
                              " 2> " + shell_quoted(err_path);
  return run_shell(command, out_path, err_path);
}

// A file that cannot be opened gives an empty string, not an error, so a caller that needs content
// has to check for it.
std::string read_text(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
  if (!file) {
    throw std::runtime_error("cannot write " + path);
  }
}

bool file_exists(const std::string& path) {
  return std::filesystem::exists(path);
}

std::string frame_json_text(const FitFrame& frame) {
  std::string text = "{\"fx\": " + exact_number(frame.fx) + ", \"fy\": " + exact_number(frame.fy) +
                     ", \"cx\": " + exact_number(frame.cx) + ", \"cy\": " + exact_number(frame.cy) +
                     ", \"points\": [";
  // The points are x, y pairs in one flat array: point 5 is elements 10 and 11.
  for (int point = 0; point < 122; ++point) {
    text += (point == 0 ? "[" : ", [") + exact_number(frame.points[2 * point]) + ", " +
            exact_number(frame.points[2 * point + 1]) + "]";
  }
  return text + "]}";
}

std::shared_ptr<const FaceModel> test_model() {
  // Built on the first call and const, so tests can share it; one that needs a changed model
  // copies it first.
  static const auto model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({1200, 4, false}));
  return model;
}

FitFrame test_frame(std::uint32_t seed, bool scaled_orthographic) {
  tools::GroundTruthOptions options;
  options.scaled_orthographic = scaled_orthographic;
  const tools::GroundTruth truth = tools::random_ground_truth(*test_model(), seed, options);
  // Seed 3 gives the truth 3 and the synthesiser 1003, so the two do not start from the same
  // number.
  return tools::synthesise_frame(test_model(), truth, {0.5, seed + 1000});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  // A final newline adds no empty line, but a blank line inside the text counts: "a\n\nb\n" gives
  // three lines.
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

}  // namespace facefit::cli_test
