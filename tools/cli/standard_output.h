#pragma once

#include <string>
#include <vector>

namespace facefit::cli {

// Standard output, checked: a full disk, /dev/full or a closed descriptor is an error the command
// reports, never a silent loss. Both throw CommandError "stdout: write failed: <reason>".
void write_stdout(const std::string& text);
void flush_stdout();

// Writes `text` and flushes it with the signals that end the command held off until it is out,
// so a batch ended by Ctrl-C leaves standard output at the end of a whole record, and every
// record before it delivered.
void write_stdout_record(const std::string& text);

// "-" as the name of an output file (every output option and output argument of every command):
// the command's standard output.
bool names_standard_output(const std::string& path);

// Where a command prints its report (fit's results, photo's and video's JSON, import-eos's
// summary): stdout, unless one of its `outputs` is "-" and so has stdout to itself; the report
// then goes to stderr, so that stdout carries that one output alone.
class ReportStream {
 public:
  explicit ReportStream(const std::vector<std::string>& outputs);

  // Throws CommandError "stdout: write failed: <reason>" (or "stderr: ...").
  void write(const std::string& text) const;
  // The same for one record: written and flushed whole, as write_stdout_record does.
  void write_record(const std::string& text) const;

 private:
  bool to_stderr_ = false;
};

}  // namespace facefit::cli
