#pragma once

#include <stdexcept>
#include <string>

namespace facefit::cli {

// The exit status of a command line the command cannot run: an unknown subcommand or option, a
// missing or surplus argument, a value out of range (BSD's EX_USAGE). Status 2 is taken: inspect
// exits 2 for a model file that breaks the fitter's contract.
constexpr int kUsageExitStatus = 64;

// The exit status of `photo` when a picture shows no face: everything else is written as usual.
constexpr int kNoFaceExitStatus = 3;

// A failure a command reports as one line on stderr, worded "<file>: <reason>" when a file is to
// blame. main() prints it and exits with exit_status() (1 unless the command documents another).
class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message, int exit_status = 1)
      : std::runtime_error(message), exit_status_(exit_status) {}

  int exit_status() const { return exit_status_; }

 private:
  int exit_status_;
};

}  // namespace facefit::cli
