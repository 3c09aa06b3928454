#include "io/model_file_copy.h"

#include <fcntl.h>
#include <linux/memfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#if defined(__ANDROID__)
#include <sys/system_properties.h>
#endif

namespace facefit::tools {
namespace {

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

bool system_allows_memfd() {
#if defined(__ANDROID__)
  // The C library offers memfd_create from API level 30 on, so the app sandbox allows it there.
  char level[PROP_VALUE_MAX] = {};
  return __system_property_get("ro.build.version.sdk", level) > 0 && std::atoi(level) >= 30;
#else
  return true;
#endif
}

// -1 with errno set when the kernel has no memfd_create (before Linux 3.17) or refuses it. Called
// through syscall() because the C library's wrapper is missing before glibc 2.27 and Android 11.
int create_memory_file() {
#if defined(SYS_memfd_create)
  if (system_allows_memfd()) {
    return static_cast<int>(::syscall(SYS_memfd_create, "facefit-model", MFD_CLOEXEC));
  }
#endif
  errno = ENOSYS;
  return -1;
}

// A new owner-only file in `directory`, already removed from it: only the descriptor reaches it.
int create_removed_temporary_file(const std::string& directory) {
  std::string name = directory + "/facefit-model-XXXXXX";
  std::vector<char> writable_name(name.begin(), name.end());
  writable_name.push_back('\0');
  const int descriptor = ::mkostemp(writable_name.data(), O_CLOEXEC);
  if (descriptor < 0) {
    throw_errno("cannot make a temporary model file");
  }
  if (::unlink(writable_name.data()) != 0) {
    const int error = errno;
    ::close(descriptor);
    errno = error;
    throw_errno("cannot remove the temporary model file");
  }
  return descriptor;
}

}  // namespace

ModelFileCopy::ModelFileCopy(const std::string& temporary_directory, Storage storage) {
  if (storage == Storage::memory_if_available) {
    descriptor_ = create_memory_file();
    in_memory_ = descriptor_ >= 0;
  }
  if (descriptor_ < 0) {
    descriptor_ = create_removed_temporary_file(temporary_directory);
  }
  path_ = "/proc/self/fd/" + std::to_string(descriptor_);
}

ModelFileCopy::~ModelFileCopy() {
  ::close(descriptor_);
}

void ModelFileCopy::append(const void* bytes, std::size_t size) {
  const char* next = static_cast<const char*>(bytes);
  while (size > 0) {
    const ssize_t written = ::write(descriptor_, next, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw_errno("cannot write the model copy");
    }
    next += written;
    size -= static_cast<std::size_t>(written);
  }
}

}  // namespace facefit::tools
