#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_runner.h"

namespace facefit::cli_test {
namespace {

// The words of a printed command line (the demo quotes nothing in a scratch path).
std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::size_t start = line.find_first_not_of(' ');
  while (start != std::string::npos) {
    const std::size_t end = line.find(' ', start);
    words.push_back(line.substr(start, end - start));
    start = end == std::string::npos ? end : line.find_first_not_of(' ', end);
  }
  return words;
}

// The demo reports a fit and says where its files are; the command lines it prints remake the
// very same files.
TEST(DemoCommandTest, PrintedCommandLinesRemakeTheDemosFiles) {
  ScratchDirectory scratch;
  const CommandResult demo = run_facefit(scratch, {"demo", "--output-dir", "out"});
  ASSERT_EQ(demo.exit_status, 0) << demo.err;
  for (const char* fragment : {"Head pose", "Errors against the truth", "Landmark reprojection RMS",
                               "median of 20", "out/frame.svg", "out/face.obj"}) {
    EXPECT_NE(demo.out.find(fragment), std::string::npos) << fragment;
  }
  const std::vector<std::string> files = {"face_model.bin", "frame.bin", "frame.json",
                                          "truth.json",     "frame.svg", "face.obj"};
  std::vector<std::string> made;
  for (const std::string& file : files) {
    made.push_back(read_text(scratch.file("out/" + file)));
    EXPECT_FALSE(made.back().empty()) << file;
  }

  int commands = 0;
  const std::string program = FACEFIT_COMMAND_PATH;
  for (const std::string& line : lines_of(demo.out)) {
    std::vector<std::string> words = words_of(line);
    if (words.empty() || words.front() != program) {
      continue;
    }
    words.erase(words.begin());
    const CommandResult again = run_facefit(scratch, words);
    ASSERT_EQ(again.exit_status, 0) << line << "\n" << again.err;
    ++commands;
  }
  EXPECT_EQ(commands, 3);  // make-model, synth-frame, fit
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(read_text(scratch.file("out/" + files[i])), made[i]) << files[i] << " differs";
  }
}

}  // namespace
}  // namespace facefit::cli_test
