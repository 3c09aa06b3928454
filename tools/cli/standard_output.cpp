/*
 * Writes text to stdout or stderr and turns a failed write into a CommandError. A ReportStream
 * chooses its stream once, in its constructor, and the record functions hold the ending signals
 * across both the write and the flush.
 */
#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "cli/command_error.h"
#include "cli/temporary_files.h"

namespace facefit::cli {
namespace {

// An `error` of 0 means no reason is known, and the message then ends at "write failed".
[[noreturn]] void write_failed(int error, const char* stream = "stdout") {
  throw CommandError(std::string(stream) + ": write failed" +
                     (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
}

}  // namespace

void write_stdout(const std::string& text) {
  // Cleared so that an errno left by an earlier call is not reported as the reason.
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
  // Lives until the function is left, by return or by exception, so a held signal arrives after
  // the flush.
  const EndingSignalsHeld held;
  write_stdout(text);
  flush_stdout();
}

bool names_standard_output(const std::string& path) {
  return path == "-";
}

ReportStream::ReportStream(const std::vector<std::string>& outputs) {
  for (const std::string& output : outputs) {
    to_stderr_ = to_stderr_ || names_standard_output(output);
  }
}

void ReportStream::write(const std::string& text) const {
  if (!to_stderr_) {
    write_stdout(text);
    return;
  }
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stderr) != text.size() || std::fflush(stderr) != 0) {
    write_failed(errno, "stderr");
  }
}

void ReportStream::write_record(const std::string& text) const {
  if (!to_stderr_) {
    write_stdout_record(text);
    return;
  }
  const EndingSignalsHeld held;
  write(text);  // stderr is flushed with every write
}

}  // namespace facefit::cli
