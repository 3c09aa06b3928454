#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace facefit::cli {

// The files one command writes, published together at the end. Each file is written in full to a
// temporary next to its destination when it is added; commit() renames the temporaries over the
// destinations only once all of them are written, and temporaries that were never committed are
// removed, so a failing command leaves no half-written output behind. Throws CommandError naming
// the file.
class PendingOutputs {
 public:
  PendingOutputs() = default;
  PendingOutputs(const PendingOutputs&) = delete;
  PendingOutputs& operator=(const PendingOutputs&) = delete;
  ~PendingOutputs();

  void add(const std::string& path, const std::vector<std::uint8_t>& bytes);
  void add(const std::string& path, const std::string& text);
  // Registers an output another writer fills (a video writer, which reads the format from the
  // name) and returns the temporary it must write: the destination's name with ".tmp<pid>"
  // before the extension. Published and cleaned up like the others.
  std::string add_named(const std::string& path);
  void commit();

 private:
  struct Pending {
    std::string path;
    std::string temporary;
  };
  void write_temporary(const std::string& path, const void* bytes, std::size_t size);

  std::vector<Pending> pending_;
};

}  // namespace facefit::cli
