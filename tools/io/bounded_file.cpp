#include "io/bounded_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace facefit::tools {
namespace {

constexpr std::size_t kChunkBytes = std::size_t{1} << 16;

[[noreturn]] void fail(const BoundedInput& input, const std::string& reason) {
  throw std::runtime_error(input.name + ": " + reason);
}

// A regular file's size says up front whether it fits; a directory is not a file to read.
void check_before_reading(std::FILE* stream, const BoundedInput& input) {
  struct stat status {};
  if (::fstat(::fileno(stream), &status) != 0) {
    return;  // the reads below report what is wrong
  }
  if (S_ISDIR(status.st_mode)) {
    fail(input, "is a directory, not a file");
  }
  if (S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) > input.limit) {
    throw std::runtime_error(too_large_message(input));
  }
}

}  // namespace

std::string too_large_message(const BoundedInput& input) {
  return input.name + ": holds more than " + std::to_string(input.limit) + " bytes, the most " +
         input.what + " may hold";
}

std::string read_bounded_stream(std::FILE* stream, const BoundedInput& input) {
  check_before_reading(stream, input);
  std::string bytes;
  // A file that grows while it is read, or a stream of unknown length, stops at the cap: one
  // byte past it is enough to know.
  while (true) {
    const std::uint64_t room = input.limit + 1 - bytes.size();
    const std::size_t chunk = room < kChunkBytes ? static_cast<std::size_t>(room) : kChunkBytes;
    const std::size_t start = bytes.size();
    bytes.resize(start + chunk);
    errno = 0;
    const std::size_t got = std::fread(&bytes[start], 1, chunk, stream);
    bytes.resize(start + got);
    if (bytes.size() > input.limit) {
      throw std::runtime_error(too_large_message(input));
    }
    if (got < chunk) {
      break;
    }
  }
  if (std::ferror(stream)) {
    fail(input, std::string("cannot read: ") + std::strerror(errno != 0 ? errno : EIO));
  }
  return bytes;
}

std::string read_bounded_file(const std::string& path, const BoundedInput& input) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                             &std::fclose);
  if (!file) {
    fail(input, std::string("cannot open: ") + std::strerror(errno));
  }
  return read_bounded_stream(file.get(), input);
}

}  // namespace facefit::tools
