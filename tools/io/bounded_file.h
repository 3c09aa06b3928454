#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Input files read whole, once, with a cap on their size: a regular file's size is checked before
// any of it is read, while a pipe, a FIFO or a device is read only up to the cap, so an endless or
// huge input is an error instead of a command that grows until memory is gone.
namespace facefit::tools {

struct BoundedInput {
  std::string name;     // the file as messages name it
  std::uint64_t limit;  // the most bytes it may hold
  const char* what;     // what it is, for the message: "a frame file"
};

// The bytes of the file at `path`. Throws std::runtime_error "<name>: <reason>" when it cannot be
// opened or read, is a directory, or holds more than input.limit bytes; running out of memory
// throws std::bad_alloc.
std::string read_bounded_file(const std::string& path, const BoundedInput& input);

// The same for a stream that is already open (standard input), read to its end.
std::string read_bounded_stream(std::FILE* stream, const BoundedInput& input);

// The message for an input past its cap: "<name>: holds more than <limit> bytes, the most <what>
// may hold".
std::string too_large_message(const BoundedInput& input);

}  // namespace facefit::tools
