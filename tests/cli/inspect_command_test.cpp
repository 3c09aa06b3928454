/*
 * Checks what the inspect command reports about model files by comparing it with the model they
 * were made from. The fixture encodes the shared test model and writes it to a scratch directory.
 * One test compares the report on that file with the model in memory; the other damages copies of
 * it and checks the exit status, the error line and the JSON that is still printed.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>

#include "command_runner.h"
#include "synthesis/model_file_writer.h"

namespace facefit::cli_test {
namespace {

using nlohmann::json;

class InspectCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::uint8_t> bytes = tools::encode_face_model(*test_model());
    // The bytes go into a string by iterator, so zero bytes inside the model are kept.
    model_bytes_.assign(bytes.begin(), bytes.end());
    write_text(scratch_.file("model.bin"), model_bytes_);
  }

  ScratchDirectory scratch_;
  // Kept after writing, since the tests need the exact file size and cut the truncated file from
  // it.
  std::string model_bytes_;
};

TEST_F(InspectCommandTest, AValidModelShowsItsBlocksEndToEndAndMeetsTheContract) {
  const CommandResult result = run_facefit(scratch_, {"inspect", "--json", "model.bin"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  const json inspection = json::parse(result.out);
  const FaceModel& model = *test_model();
  EXPECT_EQ(inspection["header"]["vertex_count"], model.vertex_count());
  EXPECT_EQ(inspection["header"]["triangle_count"], model.triangles.size());
  EXPECT_EQ(inspection["header"]["identity_count"], 100);
  EXPECT_EQ(inspection["header"]["expression_count"], 48);
  EXPECT_EQ(inspection["fixed_binding_count"], model.fixed_bindings.size());
  EXPECT_EQ(inspection["contour_list_count"], 37);
  EXPECT_EQ(inspection["contour_candidate_counts"].size(), 37u);
  EXPECT_TRUE(inspection["contract_violation"].is_null());
  EXPECT_EQ(inspection["fittable"], true);
  // The blocks follow one another with no gap and end where the file does.
  std::uint64_t offset = 0;
  // Each block has to start at the sum of the sizes before it: after blocks of 10 and 20 bytes the
  // next offset must be 30. The first must be 0.
  for (const json& block : inspection["blocks"]) {
    EXPECT_EQ(block["offset"].get<std::uint64_t>(), offset) << block["name"];
    offset += block["size"].get<std::uint64_t>();
  }
  EXPECT_EQ(offset, model_bytes_.size());
  EXPECT_EQ(inspection["bytes_read"], model_bytes_.size());
  EXPECT_EQ(inspection["file_size"], model_bytes_.size());

  // Without --json the same file gives text for people, which is checked only for two telling
  // phrases.
  const CommandResult text = run_facefit(scratch_, {"inspect", "model.bin"});
  ASSERT_EQ(text.exit_status, 0) << text.err;
  EXPECT_NE(text.out.find("contract: met"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("37, 8 to 8 candidates per list"), std::string::npos) << text.out;
}

// A file that is no model exits with 1, a model that breaks the fitter's contract with 2; both
// still print what was read and give one line on stderr with the reason.
TEST_F(InspectCommandTest, BadModelsExitNonZeroWithTheReason) {
  // Half the file still contains the whole header, so the vertex count can be checked below
  // although loading fails.
  write_text(scratch_.file("truncated.bin"), model_bytes_.substr(0, model_bytes_.size() / 2));
  FaceModel few_bindings = *test_model();
  // This file and the one with a NaN are complete and can be loaded; it is the fitter's contract
  // that refuses them, hence status 2 and not 1.
  few_bindings.fixed_bindings.resize(79);
  tools::write_face_model(scratch_.file("few_bindings.bin"), few_bindings);
  FaceModel nan_mean = *test_model();
  nan_mean.mean_shape[4] = std::numeric_limits<float>::quiet_NaN();
  tools::write_face_model(scratch_.file("nan_mean.bin"), nan_mean);

  struct BadModel {
    std::string file;
    int exit_status;
    std::string reason;
  };
  const std::vector<BadModel> cases = {
      {"truncated.bin", 1, "truncated.bin: not a face model file: file ends inside"},
      {"few_bindings.bin", 2, "few_bindings.bin: the model cannot be fitted:"},
      {"nan_mean.bin", 2, "nan_mean.bin: the model cannot be fitted: the mean shape holds a value"},
      {"absent.bin", 1, "absent.bin: cannot open"},
  };
  for (const BadModel& bad : cases) {
    SCOPED_TRACE(bad.file);
    const CommandResult result = run_facefit(scratch_, {"inspect", "--json", bad.file});
    EXPECT_EQ(result.exit_status, bad.exit_status);
    // Exactly one line is required, so the reason cannot be buried among other messages.
    ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(bad.reason), std::string::npos) << result.err;
    // Nothing could be read from a file that does not exist, so there is no JSON to parse.
    if (bad.file == "absent.bin") {
      EXPECT_EQ(result.out, "");
      continue;
    }
    const json inspection = json::parse(result.out);
    EXPECT_EQ(inspection["fittable"], false);
    EXPECT_EQ(inspection["header"]["vertex_count"], test_model()->vertex_count());
  }
  // The two kinds of refusal use separate fields: a file that does not load fills
  // loader_rejection, while a loaded model that breaks the contract leaves it null and fills
  // contract_violation.
  const json truncated =
      json::parse(run_facefit(scratch_, {"inspect", "--json", "truncated.bin"}).out);
  EXPECT_TRUE(truncated["loader_rejection"].is_string());
  const json contract =
      json::parse(run_facefit(scratch_, {"inspect", "--json", "few_bindings.bin"}).out);
  EXPECT_TRUE(contract["loader_rejection"].is_null());
  EXPECT_EQ(contract["fixed_binding_count"], 79);
  EXPECT_TRUE(contract["contract_violation"].is_string());
}

}  // namespace
}  // namespace facefit::cli_test
