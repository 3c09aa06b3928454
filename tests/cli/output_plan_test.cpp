#include "cli/output_plan.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/command_error.h"
#include "command_runner.h"

// The plan on its own: what a writer with a path of its own leaves behind, and what it does to a
// destination that was there before.
namespace facefit::cli_test {
namespace {

ino_t inode_of(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

void write_with_stdio(const std::string& path, const std::string& text) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  ASSERT_EQ(std::fwrite(text.data(), 1, text.size(), file), text.size());
  ASSERT_EQ(std::fclose(file), 0);
}

// A video encoder writes its file itself; the finished file must become the output as it is,
// renamed, not read back and written again, and one that was never finished must vanish and
// leave the file it was meant to replace alone.
TEST(OutputPlanTest, AFinishedScratchFileIsRenamedIntoPlaceAndAnUnfinishedOneRemoved) {
  ScratchDirectory directory;
  const std::string finished = directory.file("overlay.avi");
  const std::string unfinished = directory.file("table.csv");
  write_text(finished, "the previous run's overlay");
  write_text(unfinished, "the previous run's table");
  ino_t written_inode = 0;
  {
    cli::OutputPlan outputs({}, {finished, unfinished});
    const std::string finished_scratch = outputs.scratch_path(finished, ".avi");
    const std::string unfinished_scratch = outputs.scratch_path(unfinished);
    EXPECT_EQ(finished_scratch.substr(finished_scratch.size() - 4), ".avi");
    EXPECT_NE(finished_scratch, finished);
    write_with_stdio(finished_scratch, "frames");
    write_with_stdio(unfinished_scratch, "half a table");
    written_inode = inode_of(finished_scratch);
    outputs.add_written(finished);
    outputs.commit();
    EXPECT_EQ(read_text(finished), "frames");
    EXPECT_EQ(inode_of(finished), written_inode);
  }
  EXPECT_EQ(read_text(unfinished), "the previous run's table");
  EXPECT_EQ(directory.listing(), (std::vector<std::string>{"overlay.avi", "table.csv"}));
}

// Refused when the plan is made, so a command fails before it has written anything.
TEST(OutputPlanTest, AnOutputThatIsAnInputOrNamedTwiceIsRefusedWhenDeclared) {
  ScratchDirectory directory;
  const std::string model = directory.file("model.bin");
  write_text(model, "model");
  const std::string other_spelling = directory.path() + "/./model.bin";
  struct Case {
    const char* what;
    std::vector<std::string> outputs;
    const char* message;
  };
  const Case cases[] = {
      {"an input", {other_spelling}, "is also an input"},
      {"named twice",
       {directory.file("a.json"), directory.path() + "//a.json"},
       "named for two outputs"},
  };
  for (const Case& c : cases) {
    try {
      cli::OutputPlan outputs({model}, c.outputs);
      ADD_FAILURE() << c.what << ": not refused";
    } catch (const cli::CommandError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.what << ": " << error.what();
    }
  }
  EXPECT_EQ(read_text(model), "model");
  EXPECT_EQ(directory.listing(), (std::vector<std::string>{"model.bin"}));
}

}  // namespace
}  // namespace facefit::cli_test
