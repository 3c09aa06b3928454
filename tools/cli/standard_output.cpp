#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/command_error.h"
#include "cli/temporary_files.h"

namespace facefit::cli {
namespace {

[[noreturn]] void write_failed(int error) {
  throw CommandError(std::string("stdout: write failed") +
                     (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace

void write_stdout(const std::string& text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::ferror(stdout)) {
    write_failed(errno);
  }
}

void flush_stdout() {
  errno = 0;
  // ferror catches a failure of an earlier buffered write that printf or std::cout did not report.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    write_failed(errno);
  }
}

void write_stdout_record(const std::string& text) {
  const EndingSignalsHeld held;
  write_stdout(text);
  flush_stdout();
}

}  // namespace facefit::cli
