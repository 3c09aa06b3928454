// `facefit video` on OpenCV's Megamind clip (270 frames, three shots). The clip is processed once,
// by the test fixture that runs the command into the build tree; these tests read what it left.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "command_runner.h"

namespace facefit::cli_test {
namespace {

using nlohmann::json;

const std::string kRunDirectory = FACEFIT_VIDEO_TEST_RUN;
const std::string kMegamind = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";
constexpr int kClipFrames = 270;

const json& summary() {
  static const json parsed = json::parse(read_text(kRunDirectory + "/summary.json"));
  return parsed;
}

std::vector<std::string> split(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream stream(line);
  std::string field;
  while (std::getline(stream, field, ',')) {
    fields.push_back(field);
  }
  if (!line.empty() && line.back() == ',') {
    fields.emplace_back();
  }
  return fields;
}

TEST(VideoCommandTest, FitsTheSubjectWhereverItIsSeen) {
  const json& s = summary();
  EXPECT_EQ(s["frames"], kClipFrames);
  EXPECT_NEAR(s["frames_per_second"].get<double>(), 23.976, 0.01);
  const int with_face = s["frames_with_face"];
  const int with_subject = s["frames_with_subject"];
  const int fitted = s["frames_fitted"];
  // A face is found in nearly every frame (266 of 270 measured), the subject followed in most of
  // them (a few frames go to the switch of subject at the two shot changes), and fitted in at
  // least 95 % of the frames it is seen in.
  EXPECT_GE(with_face, 0.95 * kClipFrames);
  EXPECT_GE(with_subject, 0.9 * with_face);
  EXPECT_GE(fitted, 0.95 * with_subject);
  // The clip fades in from a black frame 0 and cuts at frames 98, 154 and 200 (seen in the
  // clip); each shot starts a new track, as the face after a cut is a new subject however its
  // box lies.
  EXPECT_EQ(s["shot_changes"], 4);
  EXPECT_EQ(s["tracks"], 4);
  EXPECT_EQ(s["poor_fits"], 0);
}

TEST(VideoCommandTest, SmoothingLowersTheJitterWithLittleDelay) {
  const json& raw = summary()["rotation_jitter"]["raw"];
  const json& smoothed = summary()["rotation_jitter"]["smoothed"];
  EXPECT_EQ(raw["steps"], smoothed["steps"]);
  EXPECT_GT(raw["steps"].get<int>(), 200);
  // Measured: median 3.0 -> 1.4 degrees, 22 % -> 4 % of the steps above 5 degrees.
  EXPECT_LT(smoothed["median_step_degrees"].get<double>(),
            0.7 * raw["median_step_degrees"].get<double>());
  EXPECT_LT(smoothed["p95_step_degrees"].get<double>(),
            0.7 * raw["p95_step_degrees"].get<double>());
  EXPECT_LT(smoothed["share_over_5_degrees"].get<double>(),
            0.5 * raw["share_over_5_degrees"].get<double>());
  EXPECT_LT(summary()["smoothing_lag_frames"].get<double>(), 2.0);
}

TEST(VideoCommandTest, PoseTableHasOneRowPerFrame) {
  const std::vector<std::string> lines = lines_of(read_text(kRunDirectory + "/pose.csv"));
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kClipFrames + 1));
  const std::vector<std::string> header = split(lines[0]);
  // clang-format off
  const std::vector<std::string> expected = {
      "frame", "time_s", "shot_change", "faces", "track", "accepted", "yaw", "pitch", "roll",
      "tx", "ty", "tz", "reprojection_rms_px", "relative_rms", "poor_fit", "smoothed_yaw",
      "smoothed_pitch", "smoothed_roll", "smoothed_tx", "smoothed_ty", "smoothed_tz"};
  // clang-format on
  EXPECT_EQ(header, expected);
  int accepted = 0;
  std::vector<int> cuts;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> row = split(lines[i]);
    ASSERT_EQ(row.size(), header.size()) << lines[i];
    EXPECT_EQ(row[0], std::to_string(i - 1));
    if (row[2] == "1") {
      cuts.push_back(static_cast<int>(i - 1));
    }
    if (row[5] == "1") {
      ++accepted;
      EXPECT_FALSE(row[6].empty());
      EXPECT_FALSE(row[15].empty());
    } else {
      EXPECT_TRUE(row[6].empty());
    }
  }
  EXPECT_EQ(accepted, summary()["frames_fitted"].get<int>());
  EXPECT_EQ(cuts, (std::vector<int>{1, 98, 154, 200}));
}

TEST(VideoCommandTest, OverlayVideoAndPlotAreWritten) {
  cv::VideoCapture overlay(kRunDirectory + "/overlay.avi");
  ASSERT_TRUE(overlay.isOpened());
  cv::Mat frame;
  int frames = 0;
  while (overlay.read(frame)) {
    EXPECT_EQ(frame.size(), cv::Size(720, 528));
    ++frames;
  }
  EXPECT_EQ(frames, kClipFrames);
  const cv::Mat plot = cv::imread(kRunDirectory + "/pose.png");
  EXPECT_EQ(plot.size(), cv::Size(1200, 500));
}

// Runs of the command itself, on a few frames or none.
class VideoRunTest : public ::testing::Test {
 protected:
  // A copy of the model, so a test may name it as an output without risking the fixture's.
  void SetUp() override {
    write_text(scratch_.file("model.bin"), read_text(FACEFIT_PHOTO_TEST_MODEL));
  }

  CommandResult video(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"video", "--model", "model.bin"});
    return run_facefit(scratch_, arguments);
  }

  ScratchDirectory scratch_;
};

TEST_F(VideoRunTest, FrameRangeIsHonoured) {
  const CommandResult result = video(
      {"--first-frame", "96", "--frames", "4", "--csv", "pose.csv", "--coefficients", kMegamind});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json summary = json::parse(result.out);
  EXPECT_EQ(summary["first_frame"], 96);
  EXPECT_EQ(summary["frames"], 4);
  const std::vector<std::string> lines = lines_of(read_text(scratch_.file("pose.csv")));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(split(lines[1])[0], "96");
  EXPECT_EQ(split(lines[4])[0], "99");
  // The cut at frame 98 lies inside the range.
  EXPECT_EQ(split(lines[3])[2], "1");
  // The coefficients' columns: identity_0.., then the expressions by the model's names.
  const std::vector<std::string> header = split(lines[0]);
  ASSERT_EQ(header.size(), 15u + 100u + 48u);
  EXPECT_EQ(header[15], "identity_0");
  EXPECT_EQ(header[115], "browDownLeft");
  EXPECT_EQ(header[115 + 19], "jawOpen");
  EXPECT_EQ(split(lines[1]).size(), header.size());
}

TEST_F(VideoRunTest, FailuresWriteNothing) {
  write_text(scratch_.file("clip.avi"), "not a video");
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--csv", "pose.csv", "clip.avi"}, "clip.avi: not a video OpenCV can read"},
      {{"--frames", "2", "--csv", "pose.csv", "--out", "overlay.mkv", kMegamind},
       "overlay.mkv: give the overlay video an .mp4 or .avi name"},
      {{"--frames", "2", "--csv", "model.bin", kMegamind}, "model.bin: is also an input"},
  };
  for (const Case& c : cases) {
    const CommandResult result = video(c.arguments);
    EXPECT_EQ(result.exit_status, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_EQ(scratch_.listing(), (std::vector<std::string>{"clip.avi", "model.bin"})) << c.message;
  }
}

// Without --model the default model fits, and the summary names it; "-" puts the table or the
// overlay video (Motion JPEG in AVI) on stdout, the summary then on stderr, and leaves no
// temporary behind.
TEST_F(VideoRunTest, WithoutModelTheDefaultModelFitsAndDashIsStdout) {
  const CommandResult table =
      run_facefit(scratch_, {"video", "--frames", "3", "--csv", "-", kMegamind});
  ASSERT_EQ(table.exit_status, 0) << table.err;
  const std::vector<std::string> rows = lines_of(table.out);
  ASSERT_EQ(rows.size(), 4u) << table.out;
  EXPECT_EQ(rows[0].rfind("frame,time_s,", 0), 0u) << rows[0];
  const json summary = json::parse(table.err);
  EXPECT_EQ(summary["model"], FACEFIT_PHOTO_TEST_MODEL);
  EXPECT_EQ(summary["frames"], 3);

  const CommandResult overlay =
      video({"--frames", "3", "--out", "-", "--json", "summary.json", kMegamind});
  ASSERT_EQ(overlay.exit_status, 0) << overlay.err;
  EXPECT_EQ(overlay.out.substr(0, 4), "RIFF");
  EXPECT_NE(overlay.out.find("AVI "), std::string::npos);
  EXPECT_EQ(json::parse(read_text(scratch_.file("summary.json")))["model"], "model.bin");
  EXPECT_EQ(scratch_.listing(), (std::vector<std::string>{"model.bin", "summary.json"}));
}

}  // namespace
}  // namespace facefit::cli_test
