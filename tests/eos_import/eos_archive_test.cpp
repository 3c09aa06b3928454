#include "eos_import/eos_archive.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace facefit::testing {
namespace {

// A two-vertex archive of class version 3 (landmark definitions, no expression model). In
// cereal's binary layout every matrix is int32 rows, int32 columns, then its values; every list
// and name is a uint64 count, then its elements. Byte offsets of the parts the cases damage:
constexpr std::size_t kMeanColumns = 8;         // after the class version and the mean's rows
constexpr std::size_t kEigenvalueColumns = 96;  // mean 12 + 24, basis 8 + 48, eigenvalue rows
constexpr std::size_t kBasisColumns = 40;
constexpr std::size_t kTriangleCount = 108;   // eigenvalues 8 + 8 bytes after 92
constexpr std::size_t kExpressionFlag = 160;  // after the colour model's 32 bytes
constexpr std::size_t kLandmarkCount = 162;   // after the landmark definitions' flag
constexpr std::size_t kLandmarkNameLength = 170;
constexpr std::size_t kTextureCoordinateCount = 186;
constexpr std::size_t kArchiveSize = 226;

tools::eos::MorphableModel small_model() {
  tools::eos::MorphableModel model;
  model.version = 3;
  model.shape_model.mean = Eigen::VectorXf::LinSpaced(6, 1.0f, 6.0f);
  model.shape_model.orthonormal_basis = Eigen::MatrixXf::Identity(6, 2);
  model.shape_model.eigenvalues.resize(2);
  model.shape_model.eigenvalues << 4.0f, 1.0f;
  model.shape_model.triangles = {{0, 1, 1}};
  model.landmark_definitions = std::unordered_map<std::string, int>{{"nose", 1}};
  model.texture_coordinates = {{0.25, 0.5}, {0.75, 0.5}};
  return model;
}

std::string temporary_path(const std::string& name) {
  return ::testing::TempDir() + "/eos_archive_" + std::to_string(::getpid()) + "_" + name;
}

std::vector<char> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

template <typename Value>
void patch(std::vector<char>& bytes, std::size_t offset, Value value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);
}

TEST(EosArchive, TheSmallArchiveHasTheLayoutTheCasesDamage) {
  const std::string path = temporary_path("layout.bin");
  tools::eos::write_morphable_model(path, small_model());
  const std::vector<char> bytes = file_bytes(path);
  ASSERT_EQ(bytes.size(), kArchiveSize);
  const tools::eos::MorphableModel read = tools::eos::read_morphable_model(path);
  EXPECT_EQ(read.shape_model.orthonormal_basis, small_model().shape_model.orthonormal_basis);
  EXPECT_EQ(read.landmark_definitions->at("nose"), 1);
  EXPECT_EQ(read.texture_coordinates[1][0], 0.75);
  std::remove(path.c_str());
}

// A damaged size is a clear error before anything is sized for it: a vector whose stored shape
// is not one column, a flag that is neither 0 nor 1, and any length that the rest of the file
// cannot hold (the file cut right after a huge count, as a truncated download is).
TEST(EosArchive, EverySizeIsCheckedAgainstTheFileBeforeAnythingIsAllocated) {
  enum Width { flag_byte, matrix_size, count };  // uint8, int32, uint64
  struct Case {
    const char* name;
    std::size_t offset;
    std::uint64_t value;
    Width width;
    std::size_t cut_after;  // 0: the file keeps its length
    const char* message;
  };
  const Case cases[] = {
      {"mean stored as 6 x 0", kMeanColumns, 0, matrix_size, 0,
       "a 6 x 0 matrix where a vector belongs"},
      {"eigenvalues stored as 2 x 5", kEigenvalueColumns, 5, matrix_size, 0,
       "a 2 x 5 matrix where a vector belongs"},
      {"optional part flagged 2", kExpressionFlag, 2, flag_byte, 0,
       "an optional part flagged 2, not 0 or 1"},
      {"basis of 6 x 80000000", kBasisColumns, 80000000, matrix_size, 0,
       "a 6 x 80000000 matrix of 480000000 elements (at least 4 bytes each), where the archive "
       "holds only 182 more bytes"},
      {"triangle count 2e8, file cut after it", kTriangleCount, 200000000, count,
       kTriangleCount + 8,
       "a list of 200000000 elements (at least 12 bytes each), where the archive holds only 0 "
       "more bytes"},
      {"landmark count 1e12", kLandmarkCount, 1000000000000, count, 0,
       "a landmark list of 1000000000000 elements"},
      {"landmark name of 1e15 bytes", kLandmarkNameLength, 1000000000000000, count, 0,
       "a name of 1000000000000000 elements (at least 1 bytes each), where the archive holds "
       "only 48 more bytes"},
      {"texture coordinate count 1e9", kTextureCoordinateCount, 1000000000, count, 0,
       "a list of 1000000000 elements (at least 16 bytes each), where the archive holds only 32 "
       "more bytes"},
  };
  const std::string path = temporary_path("damaged.bin");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::eos::write_morphable_model(path, small_model());
    std::vector<char> bytes = file_bytes(path);
    if (c.width == count) {
      patch(bytes, c.offset, c.value);
    } else if (c.width == matrix_size) {
      patch(bytes, c.offset, static_cast<std::int32_t>(c.value));
    } else {
      patch(bytes, c.offset, static_cast<std::uint8_t>(c.value));
    }
    if (c.cut_after != 0) {
      bytes.resize(c.cut_after);
    }
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    try {
      tools::eos::read_morphable_model(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      EXPECT_EQ(message.rfind(path + ": not an eos MorphableModel archive: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
  }
  std::remove(path.c_str());
}

// The blendshapes archive: a uint64 count, then per blendshape its name and its 3V vector.
TEST(EosArchive, ABlendshapeListLongerThanItsFileIsRefused) {
  const std::string path = temporary_path("blendshapes.bin");
  tools::eos::write_blendshapes(path, {{"smile", Eigen::VectorXf::Ones(6)}});
  std::vector<char> bytes = file_bytes(path);
  ASSERT_EQ(tools::eos::read_blendshapes(path).front().name, "smile");
  const struct {
    std::size_t offset;
    const char* message;
  } cases[] = {{0,
                "a blendshape list of 1000000000 elements (at least 16 bytes each), where the "
                "archive holds only 45 more bytes"},
               {8, "a name of 1000000000 elements"}};
  for (const auto& c : cases) {
    std::vector<char> damaged = bytes;
    patch(damaged, c.offset, std::uint64_t{1000000000});
    std::ofstream(path, std::ios::binary).write(damaged.data(), static_cast<long>(damaged.size()));
    try {
      tools::eos::read_blendshapes(path);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
  std::remove(path.c_str());
}

}  // namespace
}  // namespace facefit::testing
