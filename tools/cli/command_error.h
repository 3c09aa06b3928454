#pragma once

#include <stdexcept>

namespace facefit::cli {

// A failure a command reports as one line on stderr, worded "<file>: <reason>" when a file is to
// blame. main() prints it and exits non-zero.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace facefit::cli
