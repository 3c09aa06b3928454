#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "facefit.h"
#include "synthesis/ground_truth.h"

namespace facefit::cli {

// The most bytes a frame file, one JSON Lines line, a truth file or a 68-point file may hold:
// 1 MiB, a hundred times a frame's JSON with full-precision numbers. Checked before a regular
// file is read; a pipe or device is read no further.
constexpr std::uint64_t kMaxFrameFileBytes = std::uint64_t{1} << 20;

// One frame to fit and where it came from: "<file>" for a frame file, "<file>:<line>" for a line
// of a JSON Lines file ("stdin" for "-").
struct FrameSource {
  std::string name;
  FitFrame frame;
  std::string input_note;  // how the frame was built, when not read as a frame (printed as "input")
};

// The frames of the given files, in order. Without `jsonl` each file is one frame: frame JSON
// (text starting with '{') or the raw 1656-byte frame record, told apart by content. With `jsonl`
// each non-blank line of each file is one frame JSON object. "-" reads standard input, once.
// Throws CommandError "<file>[:<line>]: <reason>" for the first file or line that is not a frame.
std::vector<FrameSource> read_frames(const std::vector<std::string>& paths, bool jsonl);

// The ground truth JSON written by `facefit synth-frame --truth`. Throws CommandError
// "<file>: <reason>".
tools::GroundTruth read_ground_truth(const std::string& path);

// An input file ("-": standard input) as bytes, at most kMaxFrameFileBytes; `what` names the kind
// of file in the message for one that is larger. Throws CommandError "<file>: <reason>".
std::string read_input_file(const std::string& path, const char* what);

// The whole file as bytes, without a cap: only for a file the command wrote itself. Throws
// CommandError "<file>: <reason>".
std::string read_file_bytes(const std::string& path);

// The name a file goes by in messages and results: the path as printable_text shows it, or
// "stdin" for "-".
std::string display_name(const std::string& path);

}  // namespace facefit::cli
