/*
 * Checks how expression names travel in a model file: they are written after the model's own
 * blocks, read back, and reported as damage when malformed. The file tests encode a model to
 * bytes, put them in a temporary file, run load_face_model on an open stream and then
 * read_expression_names on the same stream. That order matters, because the names are expected at
 * the position where the loader stopped. FIT_EXP_Create then opens the same file by its path, to
 * show that the bytes behind the model do not disturb the library. The last test covers writing,
 * where bad names throw instead of being reported.
 */
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "expressions/model_expression_names.h"
#include "facefit.h"
#include "model/model_loader.h"
#include "support/test_models.h"
#include "synthesis/model_file_writer.h"

namespace facefit::testing {
namespace {

// Gives one entry for each of the model's 48 expression columns. Column 7 is left empty to stand
// for a column without a name, which is stored as an empty entry.
std::vector<std::string> some_names() {
  std::vector<std::string> names;
  for (int j = 0; j < 48; ++j) {
    names.push_back(j == 7 ? "" : "shape" + std::to_string(j));
  }
  return names;
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// Binary mode keeps byte counts exact on platforms that translate line ends. The stream closes
// itself at the end of its scope, and since callers declare it after the TemporaryFile, that
// happens before the file object is destroyed.
File open(const TemporaryFile& file) {
  return File(std::fopen(file.path().c_str(), "rb"), &std::fclose);
}

// The names ride after the last block: the library's loader reads the same model and stops before
// them, FIT_EXP_Create takes the file, and the names come back where the loader stopped.
TEST(ModelExpressionNames, TravelAfterTheLastBlock) {
  const FaceModel model = small_fitting_model();
  tools::ModelFileOptions options;
  options.expression_names = some_names();
  const std::vector<std::uint8_t> plain = tools::encode_face_model(model);
  const std::vector<std::uint8_t> named = tools::encode_face_model(model, options);
  ASSERT_GT(named.size(), plain.size());
  // The model's own bytes must not change when names are added. The ASSERT_GT above also keeps the
  // end of this range inside the longer buffer.
  EXPECT_EQ(std::vector<std::uint8_t>(named.begin(), named.begin() + plain.size()), plain);

  const TemporaryFile file(named);
  const File in = open(file);
  ModelLoadReport report;
  ASSERT_NE(load_face_model(in.get(), &report), nullptr);
  EXPECT_EQ(report.bytes_read, plain.size());
  const tools::StoredExpressionNames stored = tools::read_expression_names(in.get(), 48);
  EXPECT_FALSE(stored.damage.has_value());
  // Entry 7 comes back empty here; its substitute name is made only below, from the column index.
  EXPECT_EQ(stored.names, some_names());
  const std::vector<std::string> columns = tools::expression_column_names(stored.names, 48);
  EXPECT_EQ(columns[6], "shape6");
  EXPECT_EQ(columns[7], "expression_7");

  FitHandle handle = nullptr;
  EXPECT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_OK);
  FIT_EXP_Destroy(&handle);
}

// Bytes that do not start with the tag are no names; after the tag, anything but well-formed
// names for every column is damage, read no further than the names could reach.
TEST(ModelExpressionNames, DamageIsReportedNotRead) {
  const std::vector<std::uint8_t> model = tools::encode_face_model(small_fitting_model());
  const auto int32 = [](std::int32_t value) {
    std::vector<std::uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    return bytes;
  };
  const auto tagged = [&](std::vector<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> bytes(tools::kExpressionNamesTag,
                                    tools::kExpressionNamesTag + tools::kExpressionNamesTagLength);
    for (const auto& part : parts) {
      bytes.insert(bytes.end(), part.begin(), part.end());
    }
    return bytes;
  };
  const auto text = [](const std::string& name) {
    return std::vector<std::uint8_t>(name.begin(), name.end());
  };
  // Zero lengths for columns 1 to 47, which count as empty names. with_first puts the count 48 and
  // an entry for column 0 before them, so the expected damage comes from that entry.
  std::vector<std::vector<std::uint8_t>> one_per_column;
  for (int j = 1; j < 48; ++j) {
    one_per_column.push_back(int32(0));
  }
  const auto with_first = [&](std::vector<std::vector<std::uint8_t>> first) {
    std::vector<std::vector<std::uint8_t>> parts = {int32(48)};
    parts.insert(parts.end(), first.begin(), first.end());
    parts.insert(parts.end(), one_per_column.begin(), one_per_column.end());
    return tagged(parts);
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> after_model;
    const char* damage;  // null: no names and no damage
  };
  // Damage is reported in reading order. The count 6 is refused though no name follows it, and the
  // second "jaw" is refused as a duplicate before the lack of the other 46 names matters.
  const std::vector<Case> cases = {
      {"nothing after the model", {}, nullptr},
      {"other bytes", text("trailing bytes of some other tool"), nullptr},
      {"a short tag", text("EXPNAM"), nullptr},
      {"no count", tagged({}), "the file ends inside the expression names"},
      {"the wrong count", tagged({int32(6)}), "it names 6 expressions, the model has 48"},
      {"a negative length", with_first({int32(-1)}), "outside 0..63"},
      {"a length past 63", with_first({int32(64)}), "outside 0..63"},
      {"a digit first", with_first({int32(4), text("2jaw")}), "is not a letter followed"},
      {"a space", with_first({int32(7), text("jaw open")}), "is not a letter followed"},
      {"a reserved name", with_first({int32(12), text("expression_3")}),
       "is not a letter followed"},
      {"a name cut short", tagged({int32(48), int32(7), text("jaw")}),
       "the file ends inside the expression names"},
      {"too few names", tagged({int32(48), int32(3), text("jaw")}),
       "the file ends inside the expression names"},
      {"a name twice", tagged({int32(48), int32(3), text("jaw"), int32(3), text("jaw")}),
       "two expressions are named \"jaw\""},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes = model;
    bytes.insert(bytes.end(), c.after_model.begin(), c.after_model.end());
    const TemporaryFile file(bytes);
    const File in = open(file);
    // Besides checking the model, this call moves the stream to the first byte after it, where
    // read_expression_names has to start.
    ASSERT_NE(load_face_model(in.get()), nullptr) << c.name;
    const tools::StoredExpressionNames stored = tools::read_expression_names(in.get(), 48);
    EXPECT_TRUE(stored.names.empty()) << c.name;
    if (c.damage == nullptr) {
      EXPECT_FALSE(stored.damage.has_value()) << c.name << ": " << stored.damage.value_or("");
    } else {
      // An ASSERT, because the next check dereferences the optional.
      ASSERT_TRUE(stored.damage.has_value()) << c.name;
      EXPECT_NE(stored.damage->find(c.damage), std::string::npos)
          << c.name << ": " << *stored.damage;
    }
    // Whatever follows the model, the library reads the model.
    FitHandle handle = nullptr;
    EXPECT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_OK) << c.name;
    FIT_EXP_Destroy(&handle);
  }
}

TEST(ModelExpressionNames, OnlyValidUniqueNamesAreWritten) {
  EXPECT_TRUE(tools::is_expression_name("jawOpen"));
  EXPECT_TRUE(tools::is_expression_name("eye_close_left"));
  EXPECT_TRUE(tools::is_expression_name(std::string(63, 'a')));
  // The longest name has 63 characters, so 64 is the first length refused. The empty string is no
  // valid name, although an empty entry may stand for an unnamed column. The form expression_0 is
  // kept for the substitutes of unnamed columns.
  for (const std::string& bad :
       {std::string(), std::string(64, 'a'), std::string("2d"), std::string("_x"),
        std::string("jaw-open"), std::string("expression_0"), std::string("caf\xc3\xa9")}) {
    EXPECT_FALSE(tools::is_expression_name(bad)) << bad;
  }
  // Each name is valid by itself; only the repetition makes the set fail.
  EXPECT_THROW(tools::encode_expression_names({"jaw", "jaw"}), std::invalid_argument);
  EXPECT_THROW(tools::encode_expression_names({"jaw open"}), std::invalid_argument);
  tools::ModelFileOptions options;
  options.expression_names = {"one", "two"};  // the model has 48 columns
  EXPECT_THROW(tools::encode_face_model(small_fitting_model(), options), std::invalid_argument);
}

}  // namespace
}  // namespace facefit::testing
