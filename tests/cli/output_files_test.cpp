#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_runner.h"
#include "synthesis/model_file_writer.h"
#include "xml_check.h"

// What the command does with the files around it: it reports every failed write, never replaces
// an input, writes through what is not a regular file, leaves no temporary behind when it fails
// or is interrupted, and copes with file names that are not UTF-8.
namespace facefit::cli_test {
namespace {

using nlohmann::json;

class OutputFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tools::write_face_model(scratch_.file("model.bin"), *test_model());
    write_text(scratch_.file("frame.json"), frame_json_text(test_frame(3)));
  }

  // Every regular file in the scratch directory with its bytes.
  std::vector<std::pair<std::string, std::string>> contents() const {
    std::vector<std::pair<std::string, std::string>> files;
    for (const std::string& name : scratch_.listing()) {
      files.emplace_back(name, read_text(scratch_.file(name)));
    }
    return files;
  }

  std::vector<std::string> temporaries() const {
    std::vector<std::string> found;
    for (const std::string& name : scratch_.listing()) {
      if (name.find(".tmp") != std::string::npos) {
        found.push_back(name);
      }
    }
    return found;
  }

  ScratchDirectory scratch_;
};

bool is_symlink(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

bool is_fifo(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

void expect_one_line(const CommandResult& result, const std::string& fragment) {
  EXPECT_EQ(result.exit_status, 1) << result.err;
  ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
  EXPECT_NE(result.err.find(fragment), std::string::npos) << result.err;
}

// A full disk must not pass for success, whether the output is a few bytes or many, printed in
// one piece (fit), line by line (inspect, demo) or by the argument parser (--help).
TEST_F(OutputFilesTest, AFailedWriteToStdoutIsAnErrorForEveryCommand) {
  write_text(scratch_.file("second.json"), frame_json_text(test_frame(4)));
  const std::vector<std::vector<std::string>> commands = {
      {"fit", "--model", "model.bin", "frame.json"},
      {"fit", "--model", "model.bin", "--threads", "2", "frame.json", "second.json"},
      {"inspect", "model.bin"},
      {"inspect", "--json", "model.bin"},
      {"demo", "--output-dir", "demo"},
      {"--help"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command.front() + " " + command.back());
    expect_one_line(run_facefit(scratch_, command, "", "/dev/full"),
                    "facefit: stdout: write failed: No space left on device");
  }
}

// The same file under any name: as given, another spelling, a symbolic or a hard link, a
// numbered picture path that happens to be a frame. The command refuses before writing anything.
TEST_F(OutputFilesTest, AnOutputThatIsAnInputIsRefusedAndTheInputKept) {
  ASSERT_EQ(run_facefit(scratch_, {"synth-frame", "--model", "model.bin", "--seed", "5", "--truth",
                                   "truth.json", "frame.bin"})
                .exit_status,
            0);
  ASSERT_EQ(::symlink("frame.json", scratch_.file("link.svg").c_str()), 0);
  ASSERT_EQ(::link(scratch_.file("model.bin").c_str(), scratch_.file("hard.obj").c_str()), 0);
  write_text(scratch_.file("f-2.svg"), frame_json_text(test_frame(6)));
  struct Case {
    std::vector<std::string> arguments;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{"fit", "--model", "model.bin", "--svg", "frame.json", "frame.json"},
       "frame.json: is also an input (frame.json)"},
      {{"fit", "--model", "model.bin", "--obj", "./model.bin", "frame.json"},
       "./model.bin: is also an input (model.bin)"},
      {{"fit", "--model", "model.bin", "--svg", "link.svg", "frame.json"},
       "link.svg: is also an input (frame.json)"},
      {{"fit", "--model", "model.bin", "--obj", "hard.obj", "frame.json"},
       "hard.obj: is also an input (model.bin)"},
      {{"fit", "--model", "model.bin", "--truth", "truth.json", "--svg", "truth.json", "frame.bin"},
       "truth.json: is also an input (truth.json)"},
      {{"fit", "--model", "model.bin", "--svg", "f.svg", "frame.json", "f-2.svg"},
       "f-2.svg: is also an input (f-2.svg)"},
      {{"fit", "--model", "model.bin", "--svg", "out.svg", "--obj", "./out.svg", "frame.json"},
       "./out.svg: named for two outputs"},
      {{"synth-frame", "--model", "model.bin", "model.bin"}, "model.bin: is also an input"},
      {{"synth-frame", "--model", "model.bin", "--frame-json", "hard.obj", "new.bin"},
       "hard.obj: is also an input (model.bin)"},
  };
  const auto before = contents();
  for (const Case& refused : cases) {
    SCOPED_TRACE(refused.expected);
    const CommandResult result = run_facefit(scratch_, refused.arguments);
    expect_one_line(result, refused.expected);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(contents(), before);
  }
  EXPECT_TRUE(is_symlink(scratch_.file("link.svg")));
}

// A link keeps being a link: the file it names gets the output (replaced whole when it exists,
// made when it does not). Standard output named as a file gets the picture in order with the
// result.
TEST_F(OutputFilesTest, LinksAndStandardOutputAreWrittenThrough) {
  write_text(scratch_.file("real.svg"), "old picture");
  ASSERT_EQ(::symlink("real.svg", scratch_.file("picture.svg").c_str()), 0);
  ASSERT_EQ(::symlink("made.obj", scratch_.file("mesh.obj").c_str()), 0);
  const CommandResult result = run_facefit(
      scratch_,
      {"fit", "--model", "model.bin", "--svg", "picture.svg", "--obj", "mesh.obj", "frame.json"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(is_symlink(scratch_.file("picture.svg")));
  EXPECT_TRUE(is_symlink(scratch_.file("mesh.obj")));
  EXPECT_TRUE(parse_xml(read_text(scratch_.file("real.svg"))).well_formed);
  EXPECT_EQ(read_text(scratch_.file("made.obj")).rfind("# facefit face mesh", 0), 0u);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});

  const CommandResult to_stdout =
      run_facefit(scratch_, {"fit", "--model", "model.bin", "--svg", "/dev/stdout", "frame.json"});
  ASSERT_EQ(to_stdout.exit_status, 0) << to_stdout.err;
  const std::size_t svg_end = to_stdout.out.find("</svg>\n");
  ASSERT_NE(svg_end, std::string::npos) << to_stdout.out.substr(0, 200);
  EXPECT_TRUE(parse_xml(to_stdout.out.substr(0, svg_end + 7)).well_formed);
  EXPECT_EQ(json::parse(to_stdout.out.substr(svg_end + 7))["frame"], "frame.json");
}

// A FIFO stays a FIFO and its reader gets the picture.
TEST_F(OutputFilesTest, AFifoIsWrittenThrough) {
  ASSERT_EQ(::mkfifo(scratch_.file("pipe.svg").c_str(), 0600), 0);
  // The reader gives up after a while, so a command that does not write to the FIFO cannot hang
  // the test.
  const CommandResult result = run_script(
      scratch_,
      "timeout 20 cat pipe.svg > got.svg & \"$FACEFIT\" fit --model model.bin --svg pipe.svg "
      "frame.json > result.json; status=$?; wait; exit $status");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_TRUE(is_fifo(scratch_.file("pipe.svg")));
  EXPECT_TRUE(parse_xml(read_text(scratch_.file("got.svg"))).well_formed);
  EXPECT_EQ(json::parse(read_text(scratch_.file("result.json")))["accepted"], true);
}

// An output that cannot be written fails the command before any other output is put in place.
TEST_F(OutputFilesTest, AFailedOutputLeavesNoOtherOutputAndNoTemporary) {
  ASSERT_EQ(::symlink("/dev/full", scratch_.file("full.json").c_str()), 0);
  const CommandResult result =
      run_facefit(scratch_, {"synth-frame", "--model", "model.bin", "--frame-json", "frame2.json",
                             "--truth", "full.json", "out.bin"});
  expect_one_line(result, "full.json: write failed: No space left on device");
  EXPECT_FALSE(file_exists(scratch_.file("out.bin")));
  EXPECT_FALSE(file_exists(scratch_.file("frame2.json")));
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
  EXPECT_TRUE(is_symlink(scratch_.file("full.json")));
}

// synth-frame writes its frame record to a temporary, then blocks opening a FIFO nobody reads:
// the signal arrives while the temporary exists. It is removed, and the command ends by the
// signal, as it would have without the cleanup.
TEST_F(OutputFilesTest, ASignalRemovesTheTemporaries) {
  ASSERT_EQ(::mkfifo(scratch_.file("truth.fifo").c_str(), 0600), 0);
  for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal_number));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (const int reset : {SIGINT, SIGTERM, SIGHUP}) {
        ::signal(reset, SIG_DFL);  // a test runner may have started us with some ignored
      }
      if (::chdir(scratch_.path().c_str()) == 0) {
        ::execl(FACEFIT_COMMAND_PATH, "facefit", "synth-frame", "--model", "model.bin", "--truth",
                "truth.fifo", "out.bin", static_cast<char*>(nullptr));
      }
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (temporaries().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(temporaries().size(), 1u);
    ::kill(child, signal_number);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal_number);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(scratch_.file("out.bin")));
  }
}

// Linux file names are bytes; the results, the pictures and the messages name them in UTF-8.
TEST_F(OutputFilesTest, FileNamesThatAreNotUtf8AreFittedAndPrintedEscaped) {
  const std::string latin1_frame = "caf\xe9.json";
  const std::string latin1_model = "mod\xe8le\xff.bin";
  write_text(scratch_.file(latin1_frame), frame_json_text(test_frame(3)));
  write_text(scratch_.file(latin1_model), read_text(scratch_.file("model.bin")));
  write_text(scratch_.file("lines.jsonl"), frame_json_text(test_frame(3)) + "\n");

  const CommandResult fit =
      run_facefit(scratch_, {"fit", "--model", latin1_model, "--svg", "p\xe9.svg", latin1_frame});
  ASSERT_EQ(fit.exit_status, 0) << fit.err;
  EXPECT_EQ(json::parse(fit.out)["frame"], "caf\\xe9.json");
  const std::string svg = read_text(scratch_.file("p\xe9.svg"));
  EXPECT_TRUE(parse_xml(svg).well_formed);
  EXPECT_NE(svg.find("<title>facefit: caf\\xe9.json</title>"), std::string::npos);

  const CommandResult inspect = run_facefit(scratch_, {"inspect", "--json", latin1_model});
  ASSERT_EQ(inspect.exit_status, 0) << inspect.err;
  EXPECT_EQ(json::parse(inspect.out)["file"], "mod\\xe8le\\xff.bin");

  // Valid UTF-8 stays as it is; control characters are escaped too, so a message stays one line.
  write_text(scratch_.file("caf\xc3\xa9\n.json"), "{}");
  const CommandResult bad =
      run_facefit(scratch_, {"fit", "--model", "model.bin", "caf\xc3\xa9\n.json"});
  expect_one_line(bad, "caf\xc3\xa9\\x0a.json: not a frame");
}

// The fit never reads the triangles, the picture and the mesh file do: those refuse a model
// whose triangles leave the mesh (at the far end, past INT_MAX - 1 where "index + 1" overflowed,
// and below zero), the fit alone goes ahead, and inspect says what is wrong.
TEST_F(OutputFilesTest, TrianglesOutsideTheMeshAreRefusedForDrawingAndReported) {
  const std::int32_t vertex_count = test_model()->vertex_count();
  const std::vector<std::pair<Triangle, std::string>> corners = {
      {{0, 1, vertex_count}, ": 0, 1, " + std::to_string(vertex_count) + ")"},
      {{INT_MAX, 1, 2}, ": " + std::to_string(INT_MAX) + ", 1, 2)"},
      {{0, -1, 2}, ": 0, -1, 2)"},
  };
  for (const auto& [triangle, shown] : corners) {
    SCOPED_TRACE(shown);
    FaceModel model = *test_model();
    model.triangles[17] = triangle;
    tools::write_face_model(scratch_.file("holed.bin"), model);
    const std::string problem = "1 of " + std::to_string(model.triangles.size()) +
                                " triangles have a vertex index outside 0.." +
                                std::to_string(vertex_count - 1) + " (the first, triangle 17" +
                                shown;
    for (const char* option : {"--svg", "--obj"}) {
      const CommandResult drawn =
          run_facefit(scratch_, {"fit", "--model", "holed.bin", option, "out", "frame.json"});
      expect_one_line(drawn, "holed.bin: cannot draw this model (--svg, --obj): " + problem);
      EXPECT_FALSE(file_exists(scratch_.file("out")));
    }
    EXPECT_EQ(run_facefit(scratch_, {"fit", "--model", "holed.bin", "frame.json"}).exit_status, 0);

    const CommandResult inspected = run_facefit(scratch_, {"inspect", "--json", "holed.bin"});
    ASSERT_EQ(inspected.exit_status, 0) << inspected.err;
    EXPECT_EQ(json::parse(inspected.out)["triangle_problem"], problem);
    const CommandResult text = run_facefit(scratch_, {"inspect", "holed.bin"});
    EXPECT_NE(text.out.find("triangles: " + problem), std::string::npos) << text.out;
  }
  const CommandResult sound = run_facefit(scratch_, {"inspect", "--json", "model.bin"});
  EXPECT_TRUE(json::parse(sound.out)["triangle_problem"].is_null()) << sound.out;
}

}  // namespace
}  // namespace facefit::cli_test
