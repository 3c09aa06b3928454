#include "model/model_loader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "support/test_models.h"

namespace facefit {
namespace {

using testing::ModelBytes;
using testing::TemporaryFile;

// Regular files are checked against their size up front; other streams (here an in-memory
// stream without a descriptor) are read in bounded chunks. Both must behave the same.
enum class Source { regular_file, stream };

struct Loaded {
  std::shared_ptr<const FaceModel> model;
  ModelLoadReport report;
};

Loaded load_bytes(const std::vector<std::uint8_t>& bytes, Source source) {
  Loaded loaded;
  if (source == Source::regular_file) {
    TemporaryFile file(bytes);
    std::FILE* stream = std::fopen(file.path().c_str(), "rb");
    loaded.model = load_face_model(stream, &loaded.report);
    std::fclose(stream);
  } else {
    std::vector<std::uint8_t> buffer = bytes;
    buffer.push_back(0);  // fmemopen needs a non-empty buffer
    std::FILE* stream = fmemopen(buffer.data(), bytes.size(), "rb");
    loaded.model = load_face_model(stream, &loaded.report);
    std::fclose(stream);
  }
  return loaded;
}

const SurfacePoint kPoint{0.25f, 0.5f, 0, 1, 2};

// A file with every optional block present: V = 5, T = 2, P = 7, Ki = 2, Ke = 1, C = 2, B = 2,
// two contour lists of 1 and 3 candidates, A = 1.
ModelBytes every_block_file() {
  ModelBytes file;
  file.put_header(5, 2, 7, 2, 1, 2);
  file.put_float_run(15, 100.0f);  // mean shape
  file.put_float_run(30, 200.0f);  // identity basis, 15 x 2
  file.put_float_run(15, 300.0f);  // expression basis, 15 x 1
  file.put_float_run(10, 400.0f);  // aux vertex matrix, 5 x 2
  file.put_int(0).put_int(1).put_int(2).put_int(2).put_int(3).put_int(4);  // triangles
  file.put_float_run(10, 500.0f);                                          // 5 pairs, not 7
  file.put_int(2).put_point(kPoint).put_point({0.1f, 0.2f, 3, 4, 0});
  file.put_int(2);
  file.put_int(1).put_point(kPoint);
  file.put_int(3).put_point(kPoint).put_point(kPoint).put_point({0.3f, 0.3f, 4, 3, 2});
  file.put_int(1);
  file.put_float_run(15, 600.0f);  // aux mean
  file.put_float_run(15, 700.0f);  // aux basis, 15 x 1
  return file;
}

class ModelLoaderTest : public ::testing::TestWithParam<Source> {};

TEST_P(ModelLoaderTest, MinimalFileIsFiftyTwoBytes) {
  ModelBytes file;
  file.put_header(1, 0, 0, 0, 0, 0).put_float_run(3).put_int(0).put_int(0).put_int(0);
  ASSERT_EQ(file.size(), 52u);
  const Loaded loaded = load_bytes(file.bytes(), GetParam());
  ASSERT_TRUE(loaded.model) << loaded.report.rejection;
  EXPECT_EQ(loaded.model->mean_shape.size(), 3);
  EXPECT_EQ(loaded.model->identity_basis.rows(), 3);
  EXPECT_EQ(loaded.model->identity_basis.cols(), 0);
  EXPECT_EQ(loaded.model->expression_basis.size(), 0);
  EXPECT_TRUE(loaded.model->contour_candidates.empty());
  EXPECT_EQ(loaded.report.bytes_read, 52u);
}

TEST_P(ModelLoaderTest, EveryBlockLandsInItsMember) {
  ModelBytes file = every_block_file();
  file.put_float_run(8, -1.0f);  // bytes after the last block are ignored
  const Loaded loaded = load_bytes(file.bytes(), GetParam());
  ASSERT_TRUE(loaded.model) << loaded.report.rejection;
  const FaceModel& model = *loaded.model;
  EXPECT_EQ(loaded.report.bytes_read, every_block_file().size());
  EXPECT_EQ(model.mean_shape[14], 114.0f);
  // Column-major: row r, column c is value c·15 + r of the block.
  EXPECT_EQ(model.identity_basis(4, 1), 200.0f + 15 + 4);
  EXPECT_EQ(model.expression_basis(14, 0), 314.0f);
  ASSERT_EQ(model.aux_vertex_matrix.rows(), 5);  // V rows, not 3V
  ASSERT_EQ(model.aux_vertex_matrix.cols(), 2);
  EXPECT_EQ(model.aux_vertex_matrix(1, 1), 400.0f + 5 + 1);
  ASSERT_EQ(model.triangles.size(), 2u);
  EXPECT_EQ(model.triangles[1], (Triangle{2, 3, 4}));
  ASSERT_EQ(model.aux_vertex_pairs.size(), 5u);  // the flag's value is not a count
  EXPECT_EQ(model.aux_vertex_pairs[4], (VertexPair{508.0f, 509.0f}));
  ASSERT_EQ(model.fixed_bindings.size(), 2u);
  EXPECT_EQ(model.fixed_bindings[1], (SurfacePoint{0.1f, 0.2f, 3, 4, 0}));
  ASSERT_EQ(model.contour_candidates.size(), 2u);
  ASSERT_EQ(model.contour_candidates[1].size(), 3u);
  EXPECT_EQ(model.contour_candidates[1][2], (SurfacePoint{0.3f, 0.3f, 4, 3, 2}));
  EXPECT_EQ(model.aux_mean[0], 600.0f);
  ASSERT_EQ(model.aux_basis.cols(), 1);
  EXPECT_EQ(model.aux_basis(14, 0), 714.0f);
}

TEST_P(ModelLoaderTest, FormatOtherThanZeroStopsAfterFourBytes) {
  ModelBytes file;
  file.put_int(1).put_int(1).put_int(0).put_int(0).put_int(0).put_int(0).put_int(0);
  const Loaded loaded = load_bytes(file.bytes(), GetParam());
  EXPECT_FALSE(loaded.model);
  EXPECT_EQ(loaded.report.bytes_read, 4u);
}

TEST_P(ModelLoaderTest, EmptyCandidateListRejectsAndReadsNoFurther) {
  ModelBytes file;
  file.put_header(3, 0, 0, 0, 0, 0).put_float_run(9).put_int(0);
  file.put_int(3).put_int(1).put_point(kPoint).put_int(0);
  const std::size_t read_up_to = file.size();
  file.put_int(1).put_point(kPoint).put_int(0);  // a third list and the aux count
  const Loaded loaded = load_bytes(file.bytes(), GetParam());
  EXPECT_FALSE(loaded.model);
  EXPECT_EQ(loaded.report.bytes_read, read_up_to);
  EXPECT_NE(loaded.report.rejection.find("contour list 1"), std::string::npos)
      << loaded.report.rejection;
}

// Cutting the file anywhere, at block boundaries and inside blocks, must reject it rather than
// leave members holding unread values.
TEST_P(ModelLoaderTest, EveryTruncationIsRejected) {
  const std::vector<std::uint8_t> whole = every_block_file().bytes();
  for (std::size_t length = 0; length < whole.size(); ++length) {
    const std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + length);
    EXPECT_FALSE(load_bytes(cut, GetParam()).model) << "accepted a file cut at byte " << length;
  }
  EXPECT_TRUE(load_bytes(whole, GetParam()).model);
}

struct CountCase {
  const char* name;
  int field;  // int32 index in the file: header fields 1..6, or a body count
  std::int32_t value;
};

void PrintTo(const CountCase& count, std::ostream* out) {
  *out << count.name;
}

// Field offsets (in int32 units) of the counts in a file of the shape below.
constexpr int kBindingCountField = 7 + 3 + 3 + 3;
constexpr int kListCountField = kBindingCountField + 1 + 5;
constexpr int kCandidateCountField = kListCountField + 1;
constexpr int kAuxBasisCountField = kCandidateCountField + 1 + 5;

class CountTest : public ::testing::TestWithParam<std::tuple<CountCase, Source>> {};

// V = 1, Ki = 1, Ke = 1, one binding, one list of one candidate, A = 0; then one count replaced.
std::vector<std::uint8_t> file_with_count(int field, std::int32_t value) {
  ModelBytes file;
  file.put_header(1, 0, 0, 1, 1, 0).put_float_run(9);
  file.put_int(1).put_point(kPoint).put_int(1).put_int(1).put_point(kPoint).put_int(0);
  std::vector<std::uint8_t> bytes = file.bytes();
  std::memcpy(bytes.data() + 4 * field, &value, sizeof value);
  return bytes;
}

TEST(CountFixture, LoadsWithItsOwnCounts) {
  for (Source source : {Source::regular_file, Source::stream}) {
    const Loaded loaded = load_bytes(file_with_count(kBindingCountField, 1), source);
    ASSERT_TRUE(loaded.model) << loaded.report.rejection;
    EXPECT_EQ(loaded.model->contour_candidates.size(), 1u);
  }
}

// A count the file cannot back is a clean rejection: no length error, no giant allocation.
TEST_P(CountTest, NegativeOrOversizedCountIsRejected) {
  const auto& [count, source] = GetParam();
  const Loaded loaded = load_bytes(file_with_count(count.field, count.value), source);
  EXPECT_FALSE(loaded.model) << count.name;
  EXPECT_FALSE(loaded.report.rejection.empty());
}

constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Counts, CountTest,
    ::testing::Combine(
        ::testing::Values(CountCase{"V negative", 1, -1}, CountCase{"T negative", 2, -3},
                          CountCase{"Ki negative", 4, -1}, CountCase{"Ke negative", 5, -2},
                          CountCase{"C negative", 6, -1},
                          CountCase{"B negative", kBindingCountField, -1},
                          CountCase{"L negative", kListCountField, -1},
                          CountCase{"M negative", kCandidateCountField, -5},
                          CountCase{"A negative", kAuxBasisCountField, -1},
                          CountCase{"V huge", 1, kHuge}, CountCase{"T huge", 2, kHuge},
                          CountCase{"Ki huge", 4, kHuge}, CountCase{"Ke huge", 5, kHuge},
                          CountCase{"C huge", 6, kHuge},
                          CountCase{"B huge", kBindingCountField, kHuge},
                          CountCase{"L huge", kListCountField, kHuge},
                          CountCase{"M huge", kCandidateCountField, kHuge},
                          CountCase{"A huge", kAuxBasisCountField, kHuge}),
        ::testing::Values(Source::regular_file, Source::stream)));

// A stream that never ends (the header of a large model followed by /dev/zero): the loader
// refuses it from its header, whose blocks would take it past the stream limit, before reading
// or allocating any of them, instead of growing with the stream.
TEST(StreamLimit, AnEndlessStreamIsRefusedAtTheLimit) {
  struct EndlessStream {
    std::vector<std::uint8_t> header;
    std::uint64_t position = 0;
  };
  ModelBytes header;
  // 12 · V bytes of mean shape, then 12 · V · 100 of identity basis: far past 1 GiB.
  header.put_header(2000000, 0, 0, 100, 48, 0);
  EndlessStream state{header.bytes()};
  cookie_io_functions_t functions{};
  functions.read = [](void* cookie, char* buffer, std::size_t size) -> ssize_t {
    auto& stream = *static_cast<EndlessStream*>(cookie);
    for (std::size_t i = 0; i < size; ++i, ++stream.position) {
      buffer[i] = stream.position < stream.header.size()
                      ? static_cast<char>(stream.header[stream.position])
                      : '\0';
    }
    return static_cast<ssize_t>(size);
  };
  std::FILE* stream = fopencookie(&state, "rb", functions);
  ASSERT_NE(stream, nullptr);
  ModelLoadReport report;
  EXPECT_EQ(load_face_model(stream, &report), nullptr);
  std::fclose(stream);
  // Neither the 24 MB mean shape nor the 2.4 GB identity basis is read.
  EXPECT_EQ(report.bytes_read, 28u);
  EXPECT_EQ(report.rejection.rfind("identity_basis would take the model past 1073741824 bytes", 0),
            0u)
      << report.rejection;
}

// A sparse file of 2 GB whose header claims a 240 MB mean shape and a 24 GB identity basis: the
// blocks the header fixes are compared with the file's size before any is read, so the loader
// neither reads nor allocates the mean shape that would fit.
TEST(SizeLimit, AHeaderClaimingMoreThanTheFileIsRefusedBeforeTheBody) {
  ModelBytes header;
  header.put_header(20000000, 0, 0, 100, 48, 0);
  TemporaryFile file(header.bytes());
  ASSERT_EQ(::truncate(file.path().c_str(), std::int64_t{2} << 30), 0);
  std::FILE* stream = std::fopen(file.path().c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  ModelLoadReport report;
  EXPECT_EQ(load_face_model(stream, &report), nullptr);
  std::fclose(stream);
  EXPECT_EQ(report.bytes_read, 28u);
  EXPECT_EQ(report.rejection.rfind("file ends inside identity_basis (needs 24000000000 bytes", 0),
            0u)
      << report.rejection;
}

// With a header check, a file whose header already rules it out is refused after its 28 header
// bytes, however long the body that follows.
TEST_P(ModelLoaderTest, AHeaderCheckRefusesBeforeTheBody) {
  ModelBytes file;
  file.put_header(5, 0, 0, 99, 48, 0);
  file.put_float_run(15 * (1 + 99 + 48));  // mean shape and both bases
  file.put_int(0).put_int(0).put_int(0);   // no bindings, lists or aux basis
  const HeaderCheck needs_100_identity_columns =
      [](const ModelFileHeader& header) -> std::optional<std::string> {
    if (header.identity_count == 100) {
      return std::nullopt;
    }
    return "identity coefficients: " + std::to_string(header.identity_count);
  };
  ModelLoadReport report;
  std::shared_ptr<const FaceModel> model;
  if (GetParam() == Source::regular_file) {
    TemporaryFile temporary(file.bytes());
    std::FILE* stream = std::fopen(temporary.path().c_str(), "rb");
    model = load_face_model(stream, &report, needs_100_identity_columns);
    std::fclose(stream);
  } else {
    std::vector<std::uint8_t> buffer = file.bytes();
    std::FILE* stream = fmemopen(buffer.data(), buffer.size(), "rb");
    model = load_face_model(stream, &report, needs_100_identity_columns);
    std::fclose(stream);
  }
  EXPECT_EQ(model, nullptr);
  EXPECT_EQ(report.bytes_read, 28u);
  EXPECT_EQ(report.rejection, "identity coefficients: 99");
  // Without the check the same file loads.
  EXPECT_NE(load_bytes(file.bytes(), GetParam()).model, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Sources, ModelLoaderTest,
                         ::testing::Values(Source::regular_file, Source::stream));

}  // namespace
}  // namespace facefit
