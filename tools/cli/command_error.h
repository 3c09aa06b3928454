#pragma once

#include <stdexcept>
#include <string>

namespace facefit::cli {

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
