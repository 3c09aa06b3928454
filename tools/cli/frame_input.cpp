/*
 * Reads the command's inputs into memory and turns each failure it detects into a CommandError
 * that starts with the input's display name. Frames take one of two paths: a whole file goes
 * through read_input_file and is parsed as JSON or as a raw record, while JSON Lines input is
 * streamed line by line. Both paths parse JSON with parse_frame_json and append to the same list,
 * so results keep the order of the paths. Standard input can be consumed just once, which
 * read_frames enforces across its list of paths.
 */
#include "cli/frame_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "cli/command_error.h"
#include "cli/frame_json.h"
#include "cli/printable_text.h"
#include "io/bounded_file.h"

namespace facefit::cli {
namespace {

// These four characters are exactly the whitespace JSON allows between tokens, so a line made of
// them alone holds no value to parse.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// JSON text never holds a NUL byte, while a frame record almost always does (any float 0, or any
// small integer-valued one); together with the leading '{' that keeps the two formats apart.
bool looks_like_json(const std::string& bytes) {
  if (bytes.find('\0') != std::string::npos) {
    return false;
  }
  for (const char c : bytes) {
    if (!is_blank(c)) {
      return c == '{';
    }
  }
  // Empty or all-blank input ends here, so parse_frame_file goes on to its size check and reports
  // it as neither format.
  return false;
}

// nlohmann's messages start with "[json.exception.parse_error.101] "; the reason follows.
std::string json_reason(const nlohmann::json::exception& error) {
  const std::string message = error.what();
  const std::size_t bracket = message.find("] ");
  return bracket == std::string::npos ? message : message.substr(bracket + 2);
}

FitFrame parse_frame_json(const std::string& text, const std::string& name) {
  nlohmann::json json;
  // Parsing and conversion are caught separately so the message tells broken syntax from valid
  // JSON with the wrong content, such as "a.json: not a frame: "points" has 121 points, not 122".
  try {
    json = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw CommandError(name + ": malformed JSON: " + json_reason(error));
  }
  try {
    return frame_from_json(json);
  } catch (const std::runtime_error& error) {
    throw CommandError(name + ": not a frame: " + error.what());
  }
}

FitFrame parse_frame_file(const std::string& bytes, const std::string& name) {
  if (looks_like_json(bytes)) {
    return parse_frame_json(bytes, name);
  }
  // The size must match exactly before the copy below, which reads sizeof(FitFrame) bytes without
  // looking at the string's length.
  if (bytes.size() != sizeof(FitFrame)) {
    throw CommandError(name + ": neither frame JSON nor a " + std::to_string(sizeof(FitFrame)) +
                       "-byte frame record (" + std::to_string(bytes.size()) + " bytes)");
  }
  FitFrame frame;
  // Copying, rather than casting the string's buffer to a FitFrame, avoids alignment and aliasing
  // trouble. The fields are taken in the machine's own byte order.
  std::memcpy(&frame, bytes.data(), sizeof frame);
  return frame;
}

bool is_blank_line(const char* line, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i) {
    if (!is_blank(line[i])) {
      return false;
    }
  }
  return true;
}

// One line of `file` without its end, at most kMaxFrameFileBytes long; false at the end of the
// file. Unlike getline(3), which grows its buffer without a limit and reports running out of
// memory as the end of the file, a line past the cap is an error, and so is a failed allocation.
bool read_line(std::FILE* file, std::string& line, const std::string& source) {
  line.clear();
  // An int, not a char, so that EOF stays distinct from a byte of value 0xFF.
  int c = 0;
  while ((c = getc_unlocked(file)) != EOF) {
    if (c == '\n') {
      return true;
    }
    // Tested before the byte is added: a line of exactly 1048576 bytes still passes if a newline
    // or the end of the file follows, and one more byte throws.
    if (line.size() == kMaxFrameFileBytes) {
      throw CommandError(
          tools::too_large_message({source, kMaxFrameFileBytes, "a JSON Lines line"}));
    }
    line.push_back(static_cast<char>(c));
  }
  // A last line without a newline still counts. EOF also stands for a read error, so the caller
  // has to check ferror once the loop ends.
  return !line.empty();
}

// Line by line, so a batch of any size costs the memory of its frames, not of its text.
void append_json_lines(const std::string& path, std::vector<FrameSource>& frames) {
  const std::string name = display_name(path);
  // Owns just a file opened here. For "-" it stays null and the deleter is not run, so stdin is
  // left open.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> opened(
      path == "-" ? nullptr : std::fopen(path.c_str(), "rb"), &std::fclose);
  if (path != "-" && !opened) {
    throw CommandError(name + ": cannot open: " + std::strerror(errno));
  }
  std::FILE* file = path == "-" ? stdin : opened.get();
  struct stat status {};
  // On Linux fopen can open a directory for reading and only the reads fail, so it is caught here
  // with a clearer message. If fstat itself fails, reading simply goes on.
  if (::fstat(::fileno(file), &status) == 0 && S_ISDIR(status.st_mode)) {
    throw CommandError(name + ": is a directory, not a file");
  }
  std::string line;
  errno = 0;
  for (int line_number = 1; read_line(file, line, name + ":" + std::to_string(line_number));
       ++line_number) {
    if (is_blank_line(line.data(), line.size())) {
      continue;
    }
    const std::string source = name + ":" + std::to_string(line_number);
    frames.push_back({source, parse_frame_json(line, source), {}});
  }
  if (std::ferror(file)) {
    throw CommandError(name + ": cannot read: " + std::strerror(errno != 0 ? errno : EIO));
  }
}

}  // namespace

std::string display_name(const std::string& path) {
  return path == "-" ? "stdin" : printable_text(path);
}

std::string read_file_bytes(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw CommandError(display_name(path) + ": cannot open: " + std::strerror(errno));
  }
  std::string bytes;
  char buffer[1 << 16];
  std::size_t got = 0;
  // fread returns 0 both at the end of the file and on an error; the ferror check after the loop
  // tells them apart.
  while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    bytes.append(buffer, got);
  }
  if (std::ferror(file.get())) {
    throw CommandError(display_name(path) + ": cannot read: " + std::strerror(errno));
  }
  return bytes;
}

std::string read_input_file(const std::string& path, const char* what) {
  const tools::BoundedInput input{display_name(path), kMaxFrameFileBytes, what};
  try {
    return path == "-" ? tools::read_bounded_stream(stdin, input)
                       : tools::read_bounded_file(path, input);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::runtime_error& error) {
    throw CommandError(error.what());
  }
}

std::vector<FrameSource> read_frames(const std::vector<std::string>& paths, bool jsonl) {
  std::vector<FrameSource> frames;
  bool stdin_read = false;
  for (const std::string& path : paths) {
    if (path == "-") {
      // A second read of stdin would find it already at its end, and with jsonl that would
      // silently add no frames.
      if (stdin_read) {
        throw CommandError("stdin: named twice as a frame file");
      }
      stdin_read = true;
    }
    if (jsonl) {
      append_json_lines(path, frames);
    } else {
      const std::string name = display_name(path);
      frames.push_back({name, parse_frame_file(read_input_file(path, "a frame file"), name), {}});
    }
  }
  return frames;
}

tools::GroundTruth read_ground_truth(const std::string& path) {
  const std::string name = display_name(path);
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(read_input_file(path, "a truth file"));
  } catch (const nlohmann::json::exception& error) {
    throw CommandError(name + ": malformed JSON: " + json_reason(error));
  }
  try {
    return ground_truth_from_json(json);
  } catch (const std::runtime_error& error) {
    throw CommandError(name + ": not a ground truth: " + error.what());
  }
}

}  // namespace facefit::cli
