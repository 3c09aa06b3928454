#include "eos_import/eos_archive.h"

#include <fstream>
#include <stdexcept>

#include <cereal/archives/binary.hpp>
#include <cereal/cereal.hpp>
#include <cereal/types/array.hpp>
#include <cereal/types/optional.hpp>
#include <cereal/types/string.hpp>
#include <cereal/types/unordered_map.hpp>
#include <cereal/types/variant.hpp>
#include <cereal/types/vector.hpp>

// A dense matrix is stored as int32 rows, int32 columns, then rows * columns scalars in
// column-major order.
namespace cereal {

template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void save(Archive& archive, const Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& m) {
  const auto rows = static_cast<std::int32_t>(m.rows());
  const auto cols = static_cast<std::int32_t>(m.cols());
  archive(rows, cols);
  archive(binary_data(m.data(), static_cast<std::size_t>(m.size()) * sizeof(Scalar)));
}

// The sizes are checked against what the archive can still hold before anything is allocated, so
// a damaged count is an error, not a huge allocation.
template <class Archive, class Scalar, int Rows, int Cols, int Options, int MaxRows, int MaxCols>
void load(Archive& archive, Eigen::Matrix<Scalar, Rows, Cols, Options, MaxRows, MaxCols>& m) {
  std::int32_t rows = 0;
  std::int32_t cols = 0;
  archive(rows, cols);
  if (rows < 0 || cols < 0) {
    throw Exception("a matrix with a negative size");
  }
  const std::uint64_t count = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(cols);
  if (count > (std::uint64_t{1} << 31) / sizeof(Scalar)) {
    throw Exception("a matrix larger than any face model");
  }
  m.resize(rows, cols);
  archive(binary_data(m.data(), static_cast<std::size_t>(count) * sizeof(Scalar)));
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

std::ifstream open_for_reading(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + ": cannot open");
  }
  return in;
}

template <typename Read>
void read_archive(const std::string& path, const char* what, Read read) {
  std::ifstream in = open_for_reading(path);
  try {
    cereal::BinaryInputArchive archive(in);
    read(archive);
  } catch (const cereal::Exception& error) {
    throw std::runtime_error(path + ": not an eos " + what + " archive: " + error.what());
  } catch (const std::length_error&) {
    throw std::runtime_error(path + ": not an eos " + std::string(what) +
                             " archive: a size beyond what the file holds");
  } catch (const std::bad_alloc&) {
    throw std::runtime_error(path + ": not an eos " + std::string(what) +
                             " archive: a size beyond what the file holds");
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
  read_archive(path, "MorphableModel", [&](cereal::BinaryInputArchive& archive) {
    VersionedModel versioned{&model};
    versioned.load(archive);
  });
  return model;
}

std::vector<Blendshape> read_blendshapes(const std::string& path) {
  std::vector<Blendshape> blendshapes;
  read_archive(path, "blendshapes",
               [&](cereal::BinaryInputArchive& archive) { archive(blendshapes); });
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
