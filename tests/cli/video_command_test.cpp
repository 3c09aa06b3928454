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
#include "photo/damaged_video.h"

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

const json& per_frame_summary() {
  static const json parsed = json::parse(read_text(kRunDirectory + "/per-frame-summary.json"));
  return parsed;
}

std::vector<std::vector<std::string>> table_rows(const std::string& path) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : lines_of(read_text(path))) {
    rows.push_back(split(line));
  }
  return rows;
}

TEST(VideoCommandTest, FollowsTheSubjectWhereverItIsSeen) {
  const json& s = summary();
  EXPECT_EQ(s["frames"], kClipFrames);
  EXPECT_NEAR(s["frames_per_second"].get<double>(), 23.976, 0.01);
  EXPECT_EQ(s["image_size"], json::array({720, 528}));
  EXPECT_EQ(s["fitting"], "tracking");
  EXPECT_EQ(s["undecodable_frames"], json::array());
  // Fitting each frame on its own fits 262 of the 270 frames (the detector misses a few); the
  // landmarks followed from frame to frame lose none of them.
  EXPECT_GE(s["frames_fitted"].get<int>(), 262);
  EXPECT_GE(s["frames_with_subject"].get<int>(), s["frames_fitted"].get<int>());
  // The clip fades in from a black frame 0 and cuts at frames 98, 154 and 200 (seen in the
  // clip); each shot starts a new track, as the face after a cut is a new subject however its
  // box lies.
  EXPECT_EQ(s["shot_changes"], 4);
  EXPECT_EQ(s["tracks"], 4);
  // A few fits with the identity held explain their points less well than the quality bound,
  // which was set on single-frame fits, allows (2 measured).
  EXPECT_LE(s["poor_fits"].get<int>(), 10);
  EXPECT_GT(s["landmark_time_ms"]["frames"].get<int>(), 200);
}

// The detector searches the first frame, every tenth, the first of every shot, and the frame
// after one whose subject was not fitted or not trusted; no other.
TEST(VideoCommandTest, SearchesOnlyWhereTheRulesSay) {
  const std::vector<std::vector<std::string>> rows = table_rows(kRunDirectory + "/pose.csv");
  int searched = 0;
  bool last_trusted = false;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    const int frame = std::stoi(row[0]);
    const bool scheduled = frame % 10 == 0 || row[2] == "1";
    const bool needed = scheduled || !last_trusted;
    EXPECT_EQ(row[4] == "1", needed) << "frame " << frame;
    searched += row[4] == "1" ? 1 : 0;
    last_trusted = row[6] == "1" && row[15] == "0";
  }
  EXPECT_EQ(summary()["detector_runs"], searched);
  EXPECT_LT(searched, kClipFrames / 5);
}

// The first shot (frames 0..97) followed against the same frames searched and fitted one by one.
TEST(VideoCommandTest, TrackingSearchesLessAndHoldsTheIdentity) {
  const json& per_frame = per_frame_summary();
  EXPECT_EQ(per_frame["fitting"], "per-frame");
  EXPECT_EQ(per_frame["detector_runs"], per_frame["frames"]);
  const std::vector<std::vector<std::string>> rows = table_rows(kRunDirectory + "/pose.csv");
  int searched = 0;
  for (std::size_t row = 1; row <= 98; ++row) {
    searched += rows[row][4] == "1" ? 1 : 0;
  }
  EXPECT_LE(searched, 20);
  // Measured: the fits' identities lie 3.9 standard deviations (RMS distance) from their track's
  // mean when each frame is fitted on its own; followed, the identity moves over the first frames
  // of each track, whose mean it is, and then only a little (0.8 over the clip).
  EXPECT_LT(summary()["identity_spread"]["raw"].get<double>(),
            0.3 * per_frame["identity_spread"]["raw"].get<double>());
}

TEST(VideoCommandTest, SmoothingLowersTheJitterWithLittleDelay) {
  const json& raw = summary()["rotation_jitter"]["raw"];
  const json& smoothed = summary()["rotation_jitter"]["smoothed"];
  // Fits flagged as poor are not smoothed, so the smoothed track has a few steps fewer.
  EXPECT_LE(smoothed["steps"].get<int>(), raw["steps"].get<int>());
  EXPECT_GT(smoothed["steps"].get<int>(), 200);
  // Measured: median 2.8 -> 1.3 degrees, 95th percentile 7.6 -> 3.9; 0.92 frames of delay.
  EXPECT_LT(smoothed["median_step_degrees"].get<double>(),
            0.7 * raw["median_step_degrees"].get<double>());
  EXPECT_LT(smoothed["p95_step_degrees"].get<double>(),
            0.7 * raw["p95_step_degrees"].get<double>());
  EXPECT_LT(smoothed["share_over_5_degrees"].get<double>(),
            0.5 * raw["share_over_5_degrees"].get<double>());
  EXPECT_LE(summary()["smoothing_lag_frames"].get<double>(), 1.0);
}

TEST(VideoCommandTest, PoseTableHasOneRowPerFrame) {
  const std::vector<std::vector<std::string>> rows = table_rows(kRunDirectory + "/pose.csv");
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kClipFrames + 1));
  const std::vector<std::string>& header = rows[0];
  // clang-format off
  const std::vector<std::string> expected = {
      "frame", "time_s", "shot_change", "faces", "detector", "track", "accepted", "yaw", "pitch",
      "roll", "tx", "ty", "tz", "reprojection_rms_px", "relative_rms", "poor_fit", "smoothed_yaw",
      "smoothed_pitch", "smoothed_roll", "smoothed_tx", "smoothed_ty", "smoothed_tz"};
  // clang-format on
  ASSERT_GE(header.size(), expected.size() + 148);
  EXPECT_EQ(std::vector<std::string>(header.begin(), header.begin() + 22), expected);
  EXPECT_EQ(header[22], "identity_0");
  int accepted = 0;
  std::vector<int> cuts;
  for (std::size_t i = 1; i < rows.size(); ++i) {
    const std::vector<std::string>& row = rows[i];
    ASSERT_EQ(row.size(), header.size()) << i;
    EXPECT_EQ(row[0], std::to_string(i - 1));
    if (row[2] == "1") {
      cuts.push_back(static_cast<int>(i - 1));
      EXPECT_EQ(row[4], "1") << "a cut is searched, frame " << i - 1;
    }
    // The number of faces is known only where the detector searched.
    EXPECT_EQ(row[3].empty(), row[4] == "0") << "frame " << i - 1;
    if (row[6] == "1") {
      ++accepted;
      EXPECT_FALSE(row[7].empty());
      EXPECT_FALSE(row[22].empty());
    } else {
      EXPECT_TRUE(row[7].empty());
    }
    // A trusted fit is smoothed; one flagged as poor is not.
    EXPECT_EQ(!row[16].empty(), row[6] == "1" && row[15] == "0") << "frame " << i - 1;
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
  ASSERT_EQ(header.size(), 16u + 100u + 48u);
  EXPECT_EQ(header[16], "identity_0");
  EXPECT_EQ(header[116], "browDownLeft");
  EXPECT_EQ(header[116 + 19], "jawOpen");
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

// The summary without what differs from run to run (the stage times) or is told on purpose (the
// thread count).
json without_times(json summary) {
  for (const char* key : {"threads", "decode_time_ms", "detection_time_ms", "landmark_time_ms",
                          "fit_time_ms", "write_time_ms"}) {
    summary.erase(key);
  }
  return summary;
}

TEST_F(VideoRunTest, ThreadsWriteWhatOneThreadWrites) {
  struct Case {
    std::vector<std::string> arguments;
  };
  // Across the cut at frame 98; with every frame searched and fitted on its own too.
  const std::vector<Case> cases = {{{"--first-frame", "85", "--frames", "30"}},
                                   {{"--first-frame", "95", "--frames", "8", "--per-frame"}}};
  for (const Case& c : cases) {
    std::vector<json> summaries;
    for (const std::string threads : {"1", "4"}) {
      std::vector<std::string> arguments = c.arguments;
      arguments.insert(arguments.end(),
                       {"--smooth", "--coefficients", "--csv", "pose-" + threads + ".csv", "--out",
                        "overlay-" + threads + ".avi", "--threads", threads, kMegamind});
      const CommandResult result = video(arguments);
      ASSERT_EQ(result.exit_status, 0) << result.err;
      summaries.push_back(json::parse(result.out));
    }
    EXPECT_EQ(summaries[1]["threads"], 4);
    EXPECT_EQ(without_times(summaries[0]), without_times(summaries[1]));
    EXPECT_EQ(read_text(scratch_.file("pose-1.csv")), read_text(scratch_.file("pose-4.csv")));
    EXPECT_EQ(read_text(scratch_.file("overlay-1.avi")), read_text(scratch_.file("overlay-4.avi")));
  }
}

// A damaged frame costs that frame: it is named on stderr and in the summary, the table goes on
// past it, and the overlay keeps its place with a dark frame so it stays in time with the input.
TEST_F(VideoRunTest, AnUndecodableFrameIsSkippedAndReported) {
  photo_test::write_test_video(scratch_.file("clip.avi"), photo_test::kDamagedFrame);
  const CommandResult result = video({"--csv", "pose.csv", "--out", "overlay.avi", "clip.avi"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_NE(result.err.find("clip.avi: frame 5 could not be decoded; skipped"), std::string::npos)
      << result.err;
  const json summary = json::parse(result.out);
  EXPECT_EQ(summary["frames"], photo_test::kDamagedVideoFrames - 1);
  EXPECT_EQ(summary["undecodable_frames"], json::array({photo_test::kDamagedFrame}));
  std::vector<std::string> frames;
  for (const std::string& line : lines_of(read_text(scratch_.file("pose.csv")))) {
    frames.push_back(split(line)[0]);
  }
  EXPECT_EQ(frames, (std::vector<std::string>{"frame", "0", "1", "2", "3", "4", "6", "7", "8", "9",
                                              "10", "11"}));
  cv::VideoCapture overlay(scratch_.file("overlay.avi"));
  int overlay_frames = 0;
  cv::Mat picture;
  while (overlay.read(picture)) {
    ++overlay_frames;
  }
  EXPECT_EQ(overlay_frames, photo_test::kDamagedVideoFrames);
}

}  // namespace
}  // namespace facefit::cli_test
