#include "eos_import/eos_archive.h"

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include <cereal/archives/binary.hpp>
#include <cereal/cereal.hpp>
#include <cereal/types/array.hpp>
#include <cereal/types/variant.hpp>

#include "io/bounded_file.h"

namespace facefit::tools::eos {
namespace {

// cereal's binary archive that also knows how many of its bytes are still unread. Every length
// prefix is checked against them before anything is sized for it, so a damaged count is an
// error, not a huge allocation.
class BoundedArchive : public cereal::BinaryInputArchive {
 public:
  BoundedArchive(std::istream& stream, std::uint64_t size)
      : cereal::BinaryInputArchive(stream), stream_(stream), size_(size) {}

  std::uint64_t remaining() const {
    const std::streamoff position = stream_.tellg();
    if (position < 0) {
      return 0;
    }
    const auto read = static_cast<std::uint64_t>(position);
    return read < size_ ? size_ - read : 0;
  }

 private:
  std::istream& stream_;
  std::uint64_t size_;
};

// The largest single matrix read: 2 GiB, far beyond any face model.
constexpr std::uint64_t kMaxMatrixBytes = std::uint64_t{1} << 31;

}  // namespace
}  // namespace facefit::tools::eos

// The containers of eos's archives, as cereal's binary archive lays them out: a 64-bit length
// prefix, then the elements. Our own loaders, because cereal's size a container from its prefix
// before reading a byte of it.
namespace cereal {

// Refuses `count` elements of at least `least_bytes` bytes each when the rest of the archive
// cannot hold them. cereal hands every loader the archive as its base class.
inline void check_archive_holds(BinaryInputArchive& archive, std::uint64_t count,
                                std::uint64_t least_bytes, const std::string& what) {
  const std::uint64_t remaining =
      dynamic_cast<const facefit::tools::eos::BoundedArchive&>(archive).remaining();
  if (count > remaining / least_bytes) {
    throw Exception(what + " of " + std::to_string(count) + " elements (at least " +
                    std::to_string(least_bytes) + " bytes each), where the archive holds only " +
                    std::to_string(remaining) + " more bytes");
  }
}

template <class Archive>
std::size_t load_length(Archive& archive, std::uint64_t least_bytes, const std::string& what) {
  size_type count = 0;
  archive(make_size_tag(count));
  check_archive_holds(archive, count, least_bytes, what);
  return static_cast<std::size_t>(count);
}

// A dense matrix is stored as int32 rows, int32 columns, then rows * columns scalars in
// column-major order.
template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void save(Archive& archive, const Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& m) {
  const auto rows = static_cast<std::int32_t>(m.rows());
  const auto cols = static_cast<std::int32_t>(m.cols());
  archive(rows, cols);
  archive(binary_data(m.data(), static_cast<std::size_t>(m.size()) * sizeof(Scalar)));
}

template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void load(Archive& archive, Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& m) {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  archive(rows, cols);
  const std::string shape = std::to_string(rows) + " x " + std::to_string(cols);
  if (rows < 0 || cols < 0) {
    throw Exception("a matrix of " + shape);
  }
  // A vector stored with another number of columns (rows x 0, rows x 2) would be sized as one
  // shape and read as another.
  if ((Rows != Eigen::Dynamic && rows != Rows) || (Cols != Eigen::Dynamic && cols != Cols)) {
    throw Exception("a " + shape + " matrix where a vector belongs");
  }
  const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  if (count > facefit::tools::eos::kMaxMatrixBytes / sizeof(Scalar)) {
    throw Exception("a " + shape + " matrix, larger than any face model");
  }
  check_archive_holds(archive, count, sizeof(Scalar), "a " + shape + " matrix");
  m.resize(rows, cols);
  archive(binary_data(m.data(), static_cast<std::size_t>(count) * sizeof(Scalar)));
}

// An optional part is a flag byte, 1 when the part is absent (cereal's "nullopt"), then the part
// when it is present. Read as a byte: any other value is damage, and no bool can hold it.
template <class Archive, class T>
void save(Archive& archive, const std::optional<T>& part) {
  const std::uint8_t absent = part ? 0 : 1;
  archive(absent);
  if (part) {
    archive(*part);
  }
}

template <class Archive, class T>
void load(Archive& archive, std::optional<T>& part) {
  std::uint8_t absent = 0;
  archive(absent);
  if (absent > 1) {
    throw Exception("an optional part flagged " + std::to_string(absent) + ", not 0 or 1");
  }
  part.reset();
  if (absent == 0) {
    part.emplace();
    archive(*part);
  }
}

template <class Archive>
void save(Archive& archive, const std::string& text) {
  archive(make_size_tag(static_cast<size_type>(text.size())));
  archive(binary_data(text.data(), text.size()));
}

template <class Archive>
void load(Archive& archive, std::string& text) {
  text.resize(load_length(archive, 1, "a name"));
  archive(binary_data(&text[0], text.size()));
}

// Vectors of fixed-size arrays of numbers (triangles, texture coordinates): the elements follow
// the prefix as one block.
template <class Archive, class T, std::size_t N>
void save(Archive& archive, const std::vector<std::array<T, N>>& values) {
  static_assert(std::is_arithmetic_v<T> && sizeof(std::array<T, N>) == N * sizeof(T));
  archive(make_size_tag(static_cast<size_type>(values.size())));
  archive(binary_data(values.data(), values.size() * sizeof(std::array<T, N>)));
}

template <class Archive, class T, std::size_t N>
void load(Archive& archive, std::vector<std::array<T, N>>& values) {
  static_assert(std::is_arithmetic_v<T> && sizeof(std::array<T, N>) == N * sizeof(T));
  values.resize(load_length(archive, sizeof(std::array<T, N>), "a list"));
  archive(binary_data(values.data(), values.size() * sizeof(std::array<T, N>)));
}

template <class Archive>
void save(Archive& archive, const std::vector<facefit::tools::eos::Blendshape>& blendshapes) {
  archive(make_size_tag(static_cast<size_type>(blendshapes.size())));
  for (const auto& blendshape : blendshapes) {
    archive(blendshape);
  }
}

// A blendshape takes at least its name's prefix and its matrix's two sizes; the list grows only
// as blendshapes are read.
template <class Archive>
void load(Archive& archive, std::vector<facefit::tools::eos::Blendshape>& blendshapes) {
  constexpr std::uint64_t kLeastBlendshapeBytes = sizeof(size_type) + 2 * sizeof(std::int32_t);
  const std::size_t count = load_length(archive, kLeastBlendshapeBytes, "a blendshape list");
  blendshapes.clear();
  for (std::size_t k = 0; k < count; ++k) {
    blendshapes.emplace_back();
    archive(blendshapes.back());
  }
}

template <class Archive>
void save(Archive& archive, const std::unordered_map<std::string, int>& map) {
  archive(make_size_tag(static_cast<size_type>(map.size())));
  for (const auto& [name, value] : map) {
    archive(name, value);
  }
}

template <class Archive>
void load(Archive& archive, std::unordered_map<std::string, int>& map) {
  constexpr std::uint64_t kLeastEntryBytes = sizeof(size_type) + sizeof(std::int32_t);
  const std::size_t count = load_length(archive, kLeastEntryBytes, "a landmark list");
  map.clear();
  for (std::size_t k = 0; k < count; ++k) {
    std::string name;
    int value = 0;
    archive(name, value);
    map.emplace(std::move(name), value);
  }
}

}  // namespace cereal

namespace facefit::tools::eos {

template <class Archive>
void serialize(Archive& archive, PcaModel& model) {
  archive(model.mean, model.orthonormal_basis, model.eigenvalues, model.triangles);
}

template <class Archive>
void serialize(Archive& archive, Blendshape& blendshape) {
  archive(blendshape.name, blendshape.deformation);
}

template <class Archive>
void serialize(Archive& archive, MorphableModel& model, std::uint32_t version) {
  if (version < kFirstMorphableModelVersion || version > kLastMorphableModelVersion) {
    throw cereal::Exception("MorphableModel class version " + std::to_string(version) +
                            " (known: 1..4)");
  }
  model.version = version;
  archive(model.shape_model, model.color_model);
  if (version >= 2) {
    archive(model.expression_model);
  }
  if (version >= 3) {
    archive(model.landmark_definitions);
  }
  archive(model.texture_coordinates);
  if (version >= 4) {
    archive(model.texture_triangles);
  }
}

namespace {

// cereal writes a class's version once per archive, the first time the class is met. Writing
// picks the version from the model, so the writer goes through this wrapper instead of
// CEREAL_CLASS_VERSION.
struct VersionedModel {
  MorphableModel* model;
  template <class Archive>
  void save(Archive& archive) const {
    archive(model->version);
    serialize(archive, *model, model->version);
  }
  template <class Archive>
  void load(Archive& archive) {
    std::uint32_t version = 0;
    archive(version);
    serialize(archive, *model, version);
  }
};

// An archive that is not a regular file (a pipe) is read into memory first, up to this many
// bytes, so that its size is known as a file's is.
constexpr std::uint64_t kMaxStreamArchiveBytes = std::uint64_t{1} << 30;

template <typename Read>
void read_archive(const std::string& path, const char* what, Read read) {
  struct stat status {};
  const bool regular = ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  std::unique_ptr<std::istream> in;
  std::uint64_t size = 0;
  if (regular) {
    in = std::make_unique<std::ifstream>(path, std::ios::binary);
    size = static_cast<std::uint64_t>(status.st_size);
  } else {
    std::string bytes = read_bounded_file(
        path, {path, kMaxStreamArchiveBytes, "an archive that is not a regular file"});
    size = bytes.size();
    in = std::make_unique<std::istringstream>(std::move(bytes));
  }
  if (!*in) {
    throw std::runtime_error(path + ": cannot open");
  }
  try {
    BoundedArchive archive(*in, size);
    read(archive);
  } catch (const cereal::Exception& error) {
    throw std::runtime_error(path + ": not an eos " + what + " archive: " + error.what());
  }
}

template <typename Write>
void write_archive(const std::string& path, Write write) {
  std::ofstream out(path, std::ios::binary);
  if (!out) {
    throw std::runtime_error(path + ": cannot open for writing");
  }
  {
    cereal::BinaryOutputArchive archive(out);
    write(archive);
  }
  out.flush();
  if (!out) {
    throw std::runtime_error(path + ": write failed");
  }
}

}  // namespace

MorphableModel read_morphable_model(const std::string& path) {
  MorphableModel model;
  read_archive(path, "MorphableModel", [&](BoundedArchive& archive) {
    VersionedModel versioned{&model};
    versioned.load(archive);
  });
  return model;
}

std::vector<Blendshape> read_blendshapes(const std::string& path) {
  std::vector<Blendshape> blendshapes;
  read_archive(path, "blendshapes", [&](BoundedArchive& archive) { archive(blendshapes); });
  return blendshapes;
}

void write_morphable_model(const std::string& path, const MorphableModel& model) {
  MorphableModel copy = model;
  write_archive(path, [&](cereal::BinaryOutputArchive& archive) {
    const VersionedModel versioned{&copy};
    versioned.save(archive);
  });
}

void write_blendshapes(const std::string& path, const std::vector<Blendshape>& blendshapes) {
  write_archive(path, [&](cereal::BinaryOutputArchive& archive) { archive(blendshapes); });
}

}  // namespace facefit::tools::eos
