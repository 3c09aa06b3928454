/*
 * Starts the built command as a child process and checks its exit status, both output streams and
 * the files it leaves behind. The fixture fills a scratch directory with a model and a frame, and
 * run_facefit changes into that directory first, so the argument lists can use bare names. Three
 * tests are tables of command lines walked by one loop. The last one copies the executable into a
 * tree of its own and goes through run_script, because run_facefit is tied to
 * FACEFIT_COMMAND_PATH.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_runner.h"
#include "facefit.h"
#include "synthesis/model_file_writer.h"

// What every subcommand shares: --version, the exit status of a command line that cannot run, "-"
// as standard output for every output, and where the command finds its default model.
namespace facefit::cli_test {
namespace {

using nlohmann::json;

// GoogleTest builds a new fixture object for each test, so a test may add, overwrite or delete
// files here without another one noticing. The directory goes away with scratch_ when the fixture
// is destroyed.
class CommandConventionsTest : public ::testing::Test {
 protected:
  // The argument lists below spell out model.bin and frame.json as literal words, so a name
  // changed here has to change there too.
  void SetUp() override {
    tools::write_face_model(scratch_.file("model.bin"), *test_model());
    write_text(scratch_.file("frame.json"), frame_json_text(test_frame(3)));
  }

  ScratchDirectory scratch_;
};

// Built from the header's macros, so a new version number needs no edit in the tests.
const std::string kVersion = std::to_string(FACEFIT_VERSION_MAJOR) + "." +
                             std::to_string(FACEFIT_VERSION_MINOR) + "." +
                             std::to_string(FACEFIT_VERSION_PATCH);

TEST_F(CommandConventionsTest, VersionNamesTheLibraryVersionAndTheDefaultModel) {
  const CommandResult result = run_facefit(scratch_, {"--version"});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  const std::vector<std::string> lines = lines_of(result.out);
  ASSERT_EQ(lines.size(), 2u) << result.out;
  EXPECT_EQ(lines[0], "facefit " + kVersion);
  // rfind with position 0 can match at the start of the line and nowhere else, which makes it a
  // prefix test. What follows depends on where the command lies and is left to the last test.
  EXPECT_EQ(lines[1].rfind("default model: ", 0), 0u) << lines[1];
}

// Every command line the command cannot run exits 64, with one line naming what is wrong; 2 stays
// inspect's answer for a model that breaks the fitter's contract.
TEST_F(CommandConventionsTest, CommandLinesThatCannotRunExit64WithOneLine) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each message is a fragment looked for in the single stderr line, so an option's name is enough
  // where the rest of the wording does not matter. The empty argument list runs the command bare.
  const std::vector<Case> cases = {
      {{"fitt", "--model", "model.bin", "frame.json"},
       "unknown subcommand 'fitt'; the subcommands are fit, inspect, demo"},
      {{}, "A subcommand is required"},
      {{"fit", "--model", "model.bin", "--bogus", "frame.json"}, "--bogus"},
      {{"fit", "--model", "model.bin"}, "frames is required"},
      {{"fit", "frame.json"}, "--model is required, except with --ibug68"},
      {{"fit", "--model", "model.bin", "--threads", "x", "frame.json"}, "--threads"},
      {{"fit", "--model", "model.bin", "--truth", "a.json", "--truth", "b.json", "frame.json"},
       "--truth: 2 truth files for 1 frames"},
      {{"inspect", "model.bin", "surplus.bin"}, "surplus.bin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const CommandResult result = run_facefit(scratch_, c.arguments);
    EXPECT_EQ(result.exit_status, 64) << result.err;
    ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

// "-" names standard output for every output: the bytes on stdout are what the same option writes
// into a file, and a report the command would print there (fit's results, import-eos's summary)
// goes to stderr instead.
TEST_F(CommandConventionsTest, DashIsStandardOutputForEveryOutput) {
  struct Case {
    std::vector<std::string> to_file;    // the output named out.file
    std::vector<std::string> to_stdout;  // the same with "-"
    bool report_on_stderr;
  };
  // In the --frame-json and --truth rows f.bin is the positional output and goes to a file in both
  // runs; the option's output alone moves to stdout. f.bin is still there when the second run
  // starts, so that run has to overwrite it.
  const std::vector<Case> cases = {
      {{"make-model", "--vertices", "600", "out.file"},
       {"make-model", "--vertices", "600", "-"},
       false},
      {{"synth-frame", "--model", "model.bin", "out.file"},
       {"synth-frame", "--model", "model.bin", "-"},
       false},
      {{"synth-frame", "--model", "model.bin", "--frame-json", "out.file", "f.bin"},
       {"synth-frame", "--model", "model.bin", "--frame-json", "-", "f.bin"},
       false},
      {{"synth-frame", "--model", "model.bin", "--truth", "out.file", "f.bin"},
       {"synth-frame", "--model", "model.bin", "--truth", "-", "f.bin"},
       false},
      {{"fit", "--model", "model.bin", "--svg", "out.file", "frame.json"},
       {"fit", "--model", "model.bin", "--svg", "-", "frame.json"},
       true},
      {{"fit", "--model", "model.bin", "--obj", "out.file", "frame.json"},
       {"fit", "--model", "model.bin", "--obj", "-", "frame.json"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to_stdout[0] + " " + c.to_stdout[c.to_stdout.size() - 2]);
    const CommandResult to_file = run_facefit(scratch_, c.to_file);
    ASSERT_EQ(to_file.exit_status, 0) << to_file.err;
    const std::string expected = read_text(scratch_.file("out.file"));
    // Left in place, the file would hand its old bytes to the next row if that row's command wrote
    // nothing.
    std::filesystem::remove(scratch_.file("out.file"));
    const CommandResult to_stdout = run_facefit(scratch_, c.to_stdout);
    ASSERT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
    // read_text gives an empty string for a file it cannot open, and two empty outputs would
    // compare equal below.
    EXPECT_FALSE(expected.empty());
    // A plain == inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both texts, which
    // for the first row are whole binary models.
    EXPECT_TRUE(to_stdout.out == expected) << "stdout differs from the file";
    // A command that took "-" for an ordinary file name would have created it here.
    EXPECT_FALSE(file_exists(scratch_.file("-")));
    if (c.report_on_stderr) {
      // json::parse throws on trailing text, so the report has to be the one thing on its stream:
      // stderr when the picture or mesh takes stdout, stdout otherwise.
      EXPECT_EQ(json::parse(to_stdout.err)["accepted"], true) << to_stdout.err;
      EXPECT_EQ(json::parse(to_file.out)["accepted"], true) << to_file.out;
    } else {
      EXPECT_EQ(to_stdout.err, "");
    }
  }
}

// Stdout is claimed twice in three ways: by two options of synth-frame, by two options of fit, and
// by a single option of fit over two frames, which needs one picture for each.
TEST_F(CommandConventionsTest, StandardOutputTakesOneOutput) {
  write_text(scratch_.file("second.json"), frame_json_text(test_frame(4)));
  const std::vector<std::vector<std::string>> commands = {
      {"synth-frame", "--model", "model.bin", "--frame-json", "-", "--truth", "-", "f.bin"},
      {"fit", "--model", "model.bin", "--svg", "-", "--obj", "-", "frame.json"},
      {"fit", "--model", "model.bin", "--svg", "-", "frame.json", "second.json"},
  };
  // Taken after second.json is written, so an unchanged listing shows that the refused command
  // left no new file, not even the f.bin that was not in conflict.
  const std::vector<std::string> before = scratch_.listing();
  for (const std::vector<std::string>& arguments : commands) {
    const CommandResult result = run_facefit(scratch_, arguments);
    // Status 1, not the 64 of the command lines in the table further up.
    EXPECT_EQ(result.exit_status, 1) << result.err;
    EXPECT_NE(result.err.find("stdout (-): named for two outputs"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(scratch_.listing(), before);
  }
}

// A copy of the command finds the default model from where it lies: beside itself first, then in
// the share/facefit/ of the tree it is installed in; with neither, --ibug68 without --model says
// where it looked.
TEST_F(CommandConventionsTest, TheDefaultModelIsFoundFromTheCommandsOwnPlace) {
  namespace fs = std::filesystem;
  // Both install macros have to be relative paths: operator/ of std::filesystem::path drops the
  // left side when the right side is absolute, and the files would then land outside the scratch
  // tree.
  const fs::path tree = fs::path(scratch_.path()) / "tree";
  const fs::path bin = tree / FACEFIT_INSTALL_BINDIR;
  const fs::path data = tree / FACEFIT_INSTALL_DATADIR / "facefit";
  fs::create_directories(bin);
  fs::create_directories(data);
  fs::copy_file(FACEFIT_COMMAND_PATH, bin / "facefit");
  // A points file without points is enough, since this run is expected to stop over the model.
  write_text(scratch_.file("face.pts"), "version: 1\nn_points: 68\n{\n}\n");
  // Runs the copy anew at each call, so the answer reflects the model files present at that
  // moment.
  const auto default_model = [&] {
    const std::string copy_script = "'" + (bin / "facefit").string() + "' --version";
    return lines_of(run_script(scratch_, copy_script).out).back();
  };

  EXPECT_EQ(default_model(), "default model: none installed");
  const CommandResult without = run_script(
      scratch_, "'" + (bin / "facefit").string() + "' fit --ibug68 --image-size 64 64 face.pts");
  EXPECT_EQ(without.exit_status, 1);
  // The message lists the places in the order they are searched, beside the command first.
  EXPECT_NE(without.err.find("no --model given and no default model at " +
                             (bin / "surrey-face-model.bin").string() + ", " +
                             (data / "surrey-face-model.bin").string()),
            std::string::npos)
      << without.err;

  tools::write_face_model((data / "surrey-face-model.bin").string(), *test_model());
  EXPECT_EQ(default_model(), "default model: " + (data / "surrey-face-model.bin").string());
  // Added while the copy under the data directory is still there, so the changed answer proves
  // precedence and not just that this place is searched. Writing the two models in the other order
  // would lose that.
  tools::write_face_model((bin / "surrey-face-model.bin").string(), *test_model());
  EXPECT_EQ(default_model(), "default model: " + (bin / "surrey-face-model.bin").string());
}

}  // namespace
}  // namespace facefit::cli_test
