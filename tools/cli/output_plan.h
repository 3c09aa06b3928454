#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/pending_outputs.h"
#include "cli/standard_output.h"

namespace facefit::cli {

// The files one run of a command reads and writes, declared where the run knows them, and what
// keeps the outputs safe: no output replaces an input (known by device and inode, whatever its
// spelling) or is named twice, each output is written to a temporary and renamed into place only
// when the run commits, a writer that needs a path of its own (a video encoder, a table written
// row by row) gets a scratch file that is renamed into place, and whatever was not committed is
// removed, also when a signal ends the command. Empty paths declare nothing, so options that
// were not given can be passed as they are; every output added must be one of those declared.
class OutputPlan {
 public:
  // Throws CommandError naming the output, before anything is written, when an output is one of
  // the inputs or is named twice.
  OutputPlan(const std::vector<std::string>& inputs, const std::vector<std::string>& outputs);
  OutputPlan(const OutputPlan&) = delete;
  OutputPlan& operator=(const OutputPlan&) = delete;

  // One declared output, written in full now to its temporary and published at the next commit.
  void add(const std::string& output, const std::vector<std::uint8_t>& bytes);
  void add(const std::string& output, const std::string& text);

  // The path a writer writes a declared output into: beside the destination, ending in its
  // extension (OpenCV picks a video's container from it), or in the temporary directory ending in
  // `fallback_extension` for a destination that has no place of its own (stdout, a FIFO).
  std::string scratch_path(const std::string& output, const std::string& fallback_extension = "");
  // The writer has closed the scratch file: it is renamed into place at the next commit (copied
  // through in pieces where the destination cannot be replaced, never read into memory). A
  // scratch file never handed over is removed.
  void add_written(const std::string& output);

  // Publishes what was added since the last commit: first what is written through a destination
  // that cannot be replaced (a FIFO, stdout), then the temporaries renamed into place.
  void commit();

  // The run's last step: the report (photo's and video's JSON) goes to `report_path` with the
  // other outputs, or, when that is empty, to the report stream once they are in place.
  void commit_with_report(const std::string& report_path, const std::string& report);

  // Standard output, or standard error when one of the outputs is "-".
  const ReportStream& report_stream() const { return report_stream_; }

 private:
  bool declared(const std::string& output) const { return declared_.count(output) > 0; }

  std::set<std::string> declared_;
  InputFiles inputs_;
  ReportStream report_stream_;
  std::map<std::string, std::unique_ptr<OutputScratch>> scratches_;
  PendingOutputs pending_;  // checks against inputs_, so declared after it
};

}  // namespace facefit::cli
