/*
 * Carries a command's outputs from declaration to publication. The constructor checks all paths,
 * add and add_written queue finished outputs in pending_, and commit publishes them. Undeclared
 * outputs are programming errors, caught by asserts and therefore only in builds without NDEBUG.
 */
#include "cli/output_plan.h"

#include <cassert>

namespace facefit::cli {
namespace {

std::vector<std::string> given(const std::vector<std::string>& paths) {
  std::vector<std::string> kept;
  for (const std::string& path : paths) {
    if (!path.empty()) {
      kept.push_back(path);
    }
  }
  return kept;
}

}  // namespace

// pending_ receives the address of inputs_ while it is still empty; the body fills it before any
// output is added.
OutputPlan::OutputPlan(const std::vector<std::string>& inputs,
                       const std::vector<std::string>& outputs)
    : report_stream_(given(outputs)), pending_(&inputs_) {
  for (const std::string& output : given(outputs)) {
    declared_.insert(output);
  }
  for (const std::string& input : given(inputs)) {
    inputs_.add(input);
  }
  check_output_paths(inputs_, given(outputs));
}

void OutputPlan::add(const std::string& output, const std::vector<std::uint8_t>& bytes) {
  assert(declared(output));
  pending_.add(output, bytes);
}

void OutputPlan::add(const std::string& output, const std::string& text) {
  assert(declared(output));
  pending_.add(output, text);
}

std::string OutputPlan::scratch_path(const std::string& output,
                                     const std::string& fallback_extension) {
  // One open scratch per output; add_written drops the entry, after which a new one may be
  // requested.
  assert(declared(output) && scratches_.count(output) == 0);
  auto& scratch = scratches_[output];
  scratch = std::make_unique<OutputScratch>(output, fallback_extension);
  return scratch->path();
}

void OutputPlan::add_written(const std::string& output) {
  const auto scratch = scratches_.find(output);
  assert(scratch != scratches_.end());
  pending_.add_written(output, *scratch->second);
  scratches_.erase(scratch);
}

void OutputPlan::commit() {
  pending_.commit();
}

void OutputPlan::commit_with_report(const std::string& report_path, const std::string& report) {
  if (!report_path.empty()) {
    add(report_path, report);
  }
  // Committing before writing to the stream means a failed commit prints no report.
  pending_.commit();
  if (report_path.empty()) {
    report_stream_.write(report);
  }
}

}  // namespace facefit::cli
