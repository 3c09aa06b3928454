#include "model/model_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

namespace facefit {
namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "model files are read straight into memory, which needs a little-endian target");

// Streams whose size is unknown (pipes, devices) are read in chunks of this size, so memory grows
// only with the bytes that actually arrive.
constexpr std::size_t kStreamChunkBytes = std::size_t{1} << 20;

class Rejected {
 public:
  explicit Rejected(std::string reason) : reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// Sequential reader over the model file that knows how many bytes remain when the file is a
// regular file, and checks every block against that before allocating for it.
class ModelFileReader {
 public:
  ModelFileReader(std::FILE* file, ModelLoadReport& report) : file_(file), report_(report) {
    struct stat status;
    const long position = std::ftell(file);
    if (fstat(fileno(file), &status) == 0 && S_ISREG(status.st_mode) && position >= 0) {
      size_known_ = true;
      const auto file_size = static_cast<std::uint64_t>(status.st_size);
      const auto start = static_cast<std::uint64_t>(position);
      remaining_ = file_size > start ? file_size - start : 0;
    }
  }

  // Refuses, before any of them is read, blocks that the rest of the file cannot hold: a regular
  // file's size, or the stream limit. The blocks are those whose sizes the header fixes, so a
  // header that claims more than the file (a sparse file of many gigabytes with huge counts) is
  // refused without reading or allocating any of its body. The message is the one the block
  // would have met when read.
  void check_blocks_ahead(const std::vector<std::pair<const char*, std::uint64_t>>& blocks) const {
    std::uint64_t ahead = 0;
    for (const auto& [name, size] : blocks) {
      const std::uint64_t available =
          size_known_ ? remaining_ : kMaxStreamModelBytes - report_.bytes_read;
      const std::uint64_t room = available > ahead ? available - ahead : 0;
      if (size > room) {
        throw Rejected(size_known_ ? truncation_message(name, size, room)
                                   : stream_limit_message(name));
      }
      ahead += size;
    }
  }

  std::int32_t read_count(const char* name) {
    std::int32_t value = 0;
    read_into(name, sizeof value, [&](std::size_t) { return &value; });
    return value;
  }

  std::int32_t read_non_negative_count(const char* name) {
    const std::int32_t value = read_count(name);
    if (value < 0) {
      throw Rejected(std::string(name) + " is negative (" + std::to_string(value) + ")");
    }
    return value;
  }

  // Reads a block of `element_count` elements of `element_size` bytes. `allocate(count)` sizes
  // the destination and returns its storage; it is called only once the file is known to hold
  // the whole block (for a regular file) or once the block has arrived (for other streams).
  template <typename Allocate>
  void read_block(const char* name, std::uint64_t element_count, std::size_t element_size,
                  Allocate allocate) {
    std::uint64_t size = 0;
    if (__builtin_mul_overflow(element_count, element_size, &size) ||
        size > std::numeric_limits<std::size_t>::max() / 2) {
      throw Rejected(std::string(name) + " is too large to address");
    }
    read_into(name, static_cast<std::size_t>(size),
              [&](std::size_t) { return allocate(static_cast<std::size_t>(element_count)); });
  }

 private:
  template <typename Allocate>
  void read_into(const char* name, std::size_t size, Allocate allocate) {
    report_.blocks.push_back({name, report_.bytes_read, size});
    if (size_known_ && size > remaining_) {
      throw Rejected(truncation_message(name, size, remaining_));
    }
    // A stream of unknown length could go on for ever (a header followed by /dev/zero): nothing
    // beyond the limit is read or allocated.
    if (!size_known_ && size > kMaxStreamModelBytes - report_.bytes_read) {
      throw Rejected(stream_limit_message(name));
    }
    if (size_known_ || size <= kStreamChunkBytes) {
      read_directly(name, size, allocate(size));
    } else {
      read_staged(name, size, allocate);
    }
  }

  // One bulk read straight into the member's storage.
  void read_directly(const char* name, std::size_t size, void* destination) {
    if (size == 0) {
      return;
    }
    const std::size_t got = std::fread(destination, 1, size, file_);
    consume(got);
    if (got != size) {
      throw Rejected(truncation_message(name, size, got));
    }
  }

  template <typename Allocate>
  void read_staged(const char* name, std::size_t size, Allocate allocate) {
    std::vector<unsigned char> staged;
    while (staged.size() < size) {
      const std::size_t chunk = std::min(kStreamChunkBytes, size - staged.size());
      const std::size_t start = staged.size();
      staged.resize(start + chunk);
      const std::size_t got = std::fread(staged.data() + start, 1, chunk, file_);
      consume(got);
      if (got != chunk) {
        throw Rejected(truncation_message(name, size, start + got));
      }
    }
    std::memcpy(allocate(size), staged.data(), size);
  }

  void consume(std::size_t bytes) {
    report_.bytes_read += bytes;
    remaining_ -= std::min<std::uint64_t>(remaining_, bytes);
  }

  static std::string stream_limit_message(const char* name) {
    return std::string(name) + " would take the model past " +
           std::to_string(kMaxStreamModelBytes) +
           " bytes, the most read from a stream that is not a regular file";
  }

  static std::string truncation_message(const char* name, std::size_t needed,
                                        std::uint64_t available) {
    return std::string("file ends inside ") + name + " (needs " + std::to_string(needed) +
           " bytes, " + std::to_string(available) + " available)";
  }

  std::FILE* file_;
  ModelLoadReport& report_;
  bool size_known_ = false;
  std::uint64_t remaining_ = 0;
};

// Sizes a dense float matrix and hands back its storage for one bulk read.
template <typename Dense>
auto dense_storage(Dense& dense, Eigen::Index rows, Eigen::Index cols) {
  return [&dense, rows, cols](std::size_t) -> void* {
    dense.resize(rows, cols);
    return dense.data();
  };
}

template <typename Record>
auto record_storage(std::vector<Record>& records) {
  return [&records](std::size_t count) -> void* {
    records.resize(count);
    return records.data();
  };
}

ModelFileHeader read_header(ModelFileReader& reader) {
  ModelFileHeader header;
  header.format = reader.read_count("format");
  if (header.format != 0) {
    throw Rejected("format is " + std::to_string(header.format) + ", not 0");
  }
  header.vertex_count = reader.read_non_negative_count("vertex_count");
  header.triangle_count = reader.read_non_negative_count("triangle_count");
  header.aux_pair_flag = reader.read_count("aux_pair_flag");
  header.identity_count = reader.read_non_negative_count("identity_count");
  header.expression_count = reader.read_non_negative_count("expression_count");
  header.aux_column_count = reader.read_non_negative_count("aux_column_count");
  return header;
}

void read_contour_candidates(ModelFileReader& reader, FaceModel& model) {
  const std::int32_t list_count = reader.read_non_negative_count("contour_list_count");
  // Lists are added as they are read, so a count the file cannot back allocates nothing.
  for (std::int32_t list = 0; list < list_count; ++list) {
    const std::int32_t candidate_count = reader.read_count("candidate_count");
    if (candidate_count < 1) {
      throw Rejected("contour list " + std::to_string(list) + " has candidate count " +
                     std::to_string(candidate_count));
    }
    ContourCandidates candidates;
    reader.read_block("contour candidates", static_cast<std::uint64_t>(candidate_count),
                      sizeof(SurfacePoint), record_storage(candidates));
    model.contour_candidates.push_back(std::move(candidates));
  }
}

void check_header(const ModelFileHeader& header, const HeaderCheck& header_check) {
  if (header_check) {
    if (std::optional<std::string> violation = header_check(header)) {
      throw Rejected(*violation);
    }
  }
}

// Bytes of `count` elements of `element_size`; a size that does not fit in 64 bits is refused.
std::uint64_t block_bytes(const char* name, std::uint64_t count, std::size_t element_size) {
  std::uint64_t size = 0;
  if (__builtin_mul_overflow(count, element_size, &size)) {
    throw Rejected(std::string(name) + " is too large to address");
  }
  return size;
}

// Blocks 1 to 6, whose sizes the header alone fixes, in file order.
std::vector<std::pair<const char*, std::uint64_t>> header_sized_blocks(
    const ModelFileHeader& header) {
  const auto vertices = static_cast<std::uint64_t>(header.vertex_count);
  const std::uint64_t shape_size = 3 * vertices;
  std::vector<std::pair<const char*, std::uint64_t>> blocks;
  const auto add = [&blocks](const char* name, std::uint64_t count, std::size_t element_size) {
    blocks.emplace_back(name, block_bytes(name, count, element_size));
  };
  add("mean_shape", shape_size, sizeof(float));
  add("identity_basis", block_bytes("identity_basis", shape_size, header.identity_count),
      sizeof(float));
  if (header.expression_count != 0) {
    add("expression_basis", block_bytes("expression_basis", shape_size, header.expression_count),
        sizeof(float));
  }
  if (header.aux_column_count != 0) {
    add("aux_vertex_matrix", vertices * static_cast<std::uint64_t>(header.aux_column_count),
        sizeof(float));
  }
  add("triangles", static_cast<std::uint64_t>(header.triangle_count), sizeof(Triangle));
  if (header.aux_pair_flag != 0) {
    add("aux_vertex_pairs", vertices, sizeof(VertexPair));
  }
  return blocks;
}

void read_body(ModelFileReader& reader, const ModelFileHeader& header, FaceModel& model) {
  reader.check_blocks_ahead(header_sized_blocks(header));
  const auto shape_rows = Eigen::Index{3} * header.vertex_count;
  const auto shape_size = static_cast<std::uint64_t>(shape_rows);
  reader.read_block("mean_shape", shape_size, sizeof(float),
                    dense_storage(model.mean_shape, shape_rows, 1));
  reader.read_block("identity_basis", shape_size * header.identity_count, sizeof(float),
                    dense_storage(model.identity_basis, shape_rows, header.identity_count));
  if (header.expression_count != 0) {
    reader.read_block("expression_basis", shape_size * header.expression_count, sizeof(float),
                      dense_storage(model.expression_basis, shape_rows, header.expression_count));
  }
  if (header.aux_column_count != 0) {
    reader.read_block(
        "aux_vertex_matrix",
        static_cast<std::uint64_t>(header.vertex_count) * header.aux_column_count, sizeof(float),
        dense_storage(model.aux_vertex_matrix, header.vertex_count, header.aux_column_count));
  }
  reader.read_block("triangles", static_cast<std::uint64_t>(header.triangle_count),
                    sizeof(Triangle), record_storage(model.triangles));
  if (header.aux_pair_flag != 0) {
    reader.read_block("aux_vertex_pairs", static_cast<std::uint64_t>(header.vertex_count),
                      sizeof(VertexPair), record_storage(model.aux_vertex_pairs));
  }
  const std::int32_t binding_count = reader.read_non_negative_count("fixed_binding_count");
  reader.read_block("fixed_bindings", static_cast<std::uint64_t>(binding_count),
                    sizeof(SurfacePoint), record_storage(model.fixed_bindings));
  read_contour_candidates(reader, model);
  const std::int32_t aux_basis_count = reader.read_non_negative_count("aux_basis_count");
  if (aux_basis_count != 0) {
    reader.read_block("aux_mean", shape_size, sizeof(float),
                      dense_storage(model.aux_mean, shape_rows, 1));
    reader.read_block("aux_basis", shape_size * aux_basis_count, sizeof(float),
                      dense_storage(model.aux_basis, shape_rows, aux_basis_count));
  }
}

}  // namespace

std::shared_ptr<const FaceModel> load_face_model(std::FILE* file, ModelLoadReport* report,
                                                 const HeaderCheck& header_check) {
  ModelLoadReport local_report;
  ModelLoadReport& seen = report != nullptr ? *report : local_report;
  seen = ModelLoadReport{};
  auto model = std::make_shared<FaceModel>();
  try {
    ModelFileReader reader(file, seen);
    seen.header = read_header(reader);
    check_header(seen.header, header_check);
    read_body(reader, seen.header, *model);
  } catch (const Rejected& rejected) {
    seen.rejection = rejected.reason();
    return nullptr;
  }
  return model;
}

}  // namespace facefit
