// `facefit photo` on real pictures from Debian packages, with the build's default model (the Surrey
// Face Model).

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "command_runner.h"
#include "photo/exif_jpeg.h"

namespace facefit::cli_test {
namespace {

using nlohmann::json;

const std::string kModel = FACEFIT_PHOTO_TEST_MODEL;
const std::string kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const std::string kMessi = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
const std::string kMegamind = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";

// An adult's outer eye corners are about 90 to 100 mm apart.
constexpr double kOuterEyeCornerSpanMm = 95.0;

double distance(const json& a, const json& b) {
  return std::hypot(a[0].get<double>() - b[0].get<double>(),
                    a[1].get<double>() - b[1].get<double>());
}

class PhotoCommandTest : public ::testing::Test {
 protected:
  CommandResult photo(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"photo", "--model", kModel});
    return run_facefit(scratch_, arguments);
  }

  ScratchDirectory scratch_;
};

TEST_F(PhotoCommandTest, AstronautIsOneFrontalFaceFittedClosely) {
  const CommandResult result = photo({"--overlay", "overlay.png", kAstronaut});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json faces = json::parse(result.out);
  ASSERT_EQ(faces.size(), 1u);
  const json& face = faces[0];
  EXPECT_EQ(face["image"], kAstronaut);
  EXPECT_TRUE(face["accepted"].get<bool>());
  // Measured: 1.69 px on the 512-px portrait, 1.8% of the face.
  EXPECT_LT(face["reprojection_rms_px"].get<double>(), 2.5);
  EXPECT_FALSE(face["quality"]["poor_fit"].get<bool>());
  EXPECT_NEAR(
      face["quality"]["relative_rms"].get<double>(),
      face["reprojection_rms_px"].get<double>() / face["quality"]["face_size_px"].get<double>(),
      1e-9);
  const json& head = face["head_pose"];
  EXPECT_LT(std::abs(head["yaw_degrees"].get<double>()), 10.0);
  EXPECT_LT(std::abs(head["roll_degrees"].get<double>()), 10.0);

  // No EXIF data: fx = fy = the width, the principal point at the centre.
  const json& intrinsics = face["intrinsics"];
  EXPECT_EQ(intrinsics["focal_source"], "default");
  EXPECT_EQ(intrinsics["fx"].get<double>(), 512.0);
  EXPECT_EQ(intrinsics["cx"].get<double>(), 256.0);
  EXPECT_EQ(intrinsics["cy"].get<double>(), 256.0);
  // The depth a real head would be at to look this size through this lens.
  const json& points = face["detected_points"];
  ASSERT_EQ(points.size(), 68u);
  const double expected_depth =
      intrinsics["fx"].get<double>() * kOuterEyeCornerSpanMm / distance(points[36], points[45]);
  const double depth = head["translation"][2].get<double>();
  EXPECT_GT(depth, 0.6 * expected_depth);
  EXPECT_LT(depth, 1.5 * expected_depth);

  ASSERT_EQ(face["fitted_landmarks"].size(), 117u);
  EXPECT_EQ(face["box"].size(), 4u);
  EXPECT_GT(face["score"].get<double>(), 0.0);
  EXPECT_EQ(face["upsampling"], 0);

  const cv::Mat overlay = cv::imread(scratch_.file("overlay.png"));
  ASSERT_FALSE(overlay.empty());
  EXPECT_EQ(overlay.cols, 512);
  EXPECT_EQ(overlay.rows, 512);
  // The overlay is the photo with marks on it, not a blank canvas.
  const cv::Mat photo_pixels = cv::imread(kAstronaut);
  EXPECT_GT(cv::norm(overlay, photo_pixels, cv::NORM_L1), 0.0);
  EXPECT_LT(cv::norm(overlay(cv::Rect(400, 0, 100, 50)), photo_pixels(cv::Rect(400, 0, 100, 50)),
                     cv::NORM_INF),
            1.0);
}

TEST_F(PhotoCommandTest, FieldOfViewSetsTheFocalLengthAndTheDepthFollows) {
  const CommandResult wide = photo({kAstronaut});
  const CommandResult narrow = photo({"--fov", "30", kAstronaut});
  ASSERT_EQ(wide.exit_status, 0) << wide.err;
  ASSERT_EQ(narrow.exit_status, 0) << narrow.err;
  const json a = json::parse(wide.out)[0];
  const json b = json::parse(narrow.out)[0];
  EXPECT_EQ(b["intrinsics"]["focal_source"], "fov");
  const double fx = 256.0 / std::tan(15.0 * M_PI / 180.0);
  EXPECT_NEAR(b["intrinsics"]["fx"].get<double>(), fx, 1e-3);
  // The same face through a longer lens is farther away, in proportion.
  const double ratio = b["head_pose"]["translation"][2].get<double>() /
                       a["head_pose"]["translation"][2].get<double>();
  EXPECT_NEAR(ratio, fx / 512.0, 0.15 * fx / 512.0);
}

TEST_F(PhotoCommandTest, ExifFocalLengthSetsTheCamera) {
  // The astronaut as a photo taken at 28 mm (35-mm equivalent): a square picture's diagonal is
  // sqrt(2) x 512 px, the 36 x 24 mm frame's 43.27 mm.
  const std::vector<std::uint8_t> jpeg =
      photo_test::jpeg_with_focal_35mm(cv::imread(kAstronaut), 28);
  write_text(scratch_.file("astronaut28.jpg"), std::string(jpeg.begin(), jpeg.end()));
  const CommandResult result = photo({"astronaut28.jpg"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json faces = json::parse(result.out);
  // JPEG's artefacts give the detector a second, barely positive face on the suit's patch (score
  // 0.002); the camera is the picture's, the same for every face.
  ASSERT_FALSE(faces.empty());
  for (const json& face : faces) {
    EXPECT_EQ(face["intrinsics"], faces[0]["intrinsics"]);
  }
  const json& intrinsics = faces[0]["intrinsics"];
  EXPECT_EQ(intrinsics["focal_source"], "exif");
  EXPECT_EQ(intrinsics["exif_focal_35mm"].get<double>(), 28.0);
  EXPECT_NEAR(intrinsics["fx"].get<double>(), 28.0 * std::sqrt(2.0) * 512.0 / std::hypot(36, 24),
              1e-3);
  EXPECT_EQ(intrinsics["fy"], intrinsics["fx"]);
  // Given values still win over the file's.
  const CommandResult given = photo({"--fx", "700", "astronaut28.jpg"});
  ASSERT_EQ(given.exit_status, 0) << given.err;
  EXPECT_EQ(json::parse(given.out)[0]["intrinsics"]["focal_source"], "given");
  // A value no lens has is kept in the JSON but not used: the default camera, and why.
  const std::vector<std::uint8_t> made_up =
      photo_test::jpeg_with_focal_35mm(cv::imread(kAstronaut), 65535);
  write_text(scratch_.file("astronaut65535.jpg"), std::string(made_up.begin(), made_up.end()));
  const CommandResult implausible = photo({"astronaut65535.jpg"});
  ASSERT_EQ(implausible.exit_status, 0) << implausible.err;
  const json camera = json::parse(implausible.out)[0]["intrinsics"];
  EXPECT_EQ(camera["focal_source"], "default (EXIF 35-mm focal length outside 8..3000 mm)");
  EXPECT_EQ(camera["exif_focal_35mm"].get<double>(), 65535.0);
  EXPECT_EQ(camera["fx"].get<double>(), 512.0);
}

TEST_F(PhotoCommandTest, EveryFaceOfAPictureIsFittedSurestFirst) {
  // Frame 19 of the Megamind clip: a woman in front, a man behind her, both found by the detector.
  cv::VideoCapture clip(kMegamind);
  cv::Mat frame;
  for (int i = 0; i <= 19; ++i) {
    ASSERT_TRUE(clip.read(frame));
  }
  ASSERT_TRUE(cv::imwrite(scratch_.file("two_faces.png"), frame));
  const CommandResult result = photo({"--overlay", "overlay.png", "two_faces.png"});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json faces = json::parse(result.out);
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0]["face"], 1);
  EXPECT_EQ(faces[1]["face"], 2);
  EXPECT_GE(faces[0]["score"].get<double>(), faces[1]["score"].get<double>());
  for (const json& face : faces) {
    EXPECT_EQ(face["image"], "two_faces.png");
    EXPECT_TRUE(face["accepted"].get<bool>());
  }
  // Two different faces: their boxes do not meet.
  const json& a = faces[0]["box"];
  const json& b = faces[1]["box"];
  const bool apart = a[0].get<double>() + a[2].get<double>() < b[0].get<double>() ||
                     b[0].get<double>() + b[2].get<double>() < a[0].get<double>();
  EXPECT_TRUE(apart) << a << " " << b;
  EXPECT_EQ(cv::imread(scratch_.file("overlay.png")).size(), frame.size());
}

TEST_F(PhotoCommandTest, SmallFaceIsFoundByUpsampling) {
  const CommandResult result = photo({"--overlay-dir", ".", kMessi});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json faces = json::parse(result.out);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0]["upsampling"], 1);
  EXPECT_TRUE(faces[0]["accepted"].get<bool>());
  EXPECT_FALSE(faces[0]["quality"]["poor_fit"].get<bool>());
  const cv::Mat overlay = cv::imread(scratch_.file("messi5.png"));
  const cv::Mat original = cv::imread(kMessi);
  EXPECT_EQ(overlay.size(), original.size());

  // No face is its own exit status, after the (empty) list is written.
  const CommandResult without = photo({"--upsample", "0", kMessi});
  ASSERT_EQ(without.exit_status, 3) << without.err;
  EXPECT_EQ(json::parse(without.out).size(), 0u);
  EXPECT_EQ(without.err, "facefit: " + std::string(kMessi) + ": no face found\n");
}

// A picture that cannot be read is one line naming it, exit status 1, and nothing written for
// the pictures before it either.
TEST_F(PhotoCommandTest, UnreadablePictureFailsAndWritesNothing) {
  write_text(scratch_.file("broken.png"), "not a picture");
  ASSERT_EQ(::mkdir(scratch_.file("pictures").c_str(), 0700), 0);
  const struct {
    const char* picture;
    const char* message;
  } cases[] = {
      {"broken.png", "facefit: broken.png: not a picture facefit reads (PNG, JPEG or WebP)\n"},
      {"pictures", "facefit: pictures: is a directory, not a file\n"},
  };
  // An overlay directory made for the run goes again too.
  const std::vector<std::pair<std::string, std::string>> overlays = {{"--overlay", "out.png"},
                                                                     {"--overlay-dir", "made/out"}};
  for (const auto& [option, overlay] : overlays) {
    for (const auto& c : cases) {
      SCOPED_TRACE(option + " " + c.picture);
      const CommandResult result =
          photo({"--json", "faces.json", option, overlay, kAstronaut, c.picture});
      EXPECT_EQ(result.exit_status, 1);
      // libpng may warn about the astronaut's colour profile first.
      ASSERT_FALSE(result.err.empty());
      EXPECT_EQ(lines_of(result.err).back() + "\n", c.message);
      EXPECT_EQ(scratch_.listing(), (std::vector<std::string>{"broken.png", "pictures"}));
    }
  }
}

TEST_F(PhotoCommandTest, OverlayDirectoryIsMadeWhenMissing) {
  const CommandResult result = photo({"--overlay-dir", "overlays/new", kAstronaut, kMessi});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(cv::imread(scratch_.file("overlays/new/astronaut.png")).size(), cv::Size(512, 512));
  EXPECT_FALSE(cv::imread(scratch_.file("overlays/new/messi5.png")).empty());
}

// Each picture is opened and read once, so a pipe (through /dev/stdin) and a FIFO are pictures
// like any other file.
TEST_F(PhotoCommandTest, PipesAndFifosAreReadOnce) {
  const CommandResult from_file = photo({kMessi});
  ASSERT_EQ(from_file.exit_status, 0) << from_file.err;
  const std::string model = "\"" + kModel + "\"";
  for (const std::string& script :
       {"cat " + kMessi + " | \"$FACEFIT\" photo --model " + model + " /dev/stdin",
        "mkfifo messi.fifo && (cat " + kMessi + " > messi.fifo &) && \"$FACEFIT\" photo --model " +
            model + " messi.fifo"}) {
    SCOPED_TRACE(script);
    const CommandResult result = run_script(scratch_, script);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    json faces = json::parse(result.out);
    json expected = json::parse(from_file.out);
    ASSERT_EQ(faces.size(), expected.size());
    for (std::size_t k = 0; k < faces.size(); ++k) {
      for (json* face : {&faces[k], &expected[k]}) {
        for (const char* varying : {"frame", "image", "fit_time_ms", "detection_time_ms"}) {
          face->erase(varying);
        }
      }
      EXPECT_EQ(faces[k], expected[k]) << "face " << k + 1;
    }
  }
}

TEST_F(PhotoCommandTest, OverlayAndOverlayDirectoryExcludeEachOther) {
  const CommandResult result = photo({"--overlay", "a.png", "--overlay-dir", ".", kAstronaut});
  EXPECT_EQ(result.exit_status, 64);
  EXPECT_NE(result.err.find("give one of them"), std::string::npos) << result.err;
  EXPECT_TRUE(scratch_.listing().empty());
}

json without_times(json faces) {
  for (json& face : faces) {
    face.erase("fit_time_ms");
    face.erase("detection_time_ms");
  }
  return faces;
}

// What a user gets without a model argument: the default model, named in every face's JSON.
TEST_F(PhotoCommandTest, WithoutModelTheDefaultModelFitsAndIsNamed) {
  const CommandResult by_default = run_facefit(scratch_, {"photo", kAstronaut});
  const CommandResult named = photo({kAstronaut});
  ASSERT_EQ(by_default.exit_status, 0) << by_default.err;
  ASSERT_EQ(named.exit_status, 0) << named.err;
  const json faces = json::parse(by_default.out);
  ASSERT_EQ(faces.size(), 1u);
  EXPECT_EQ(faces[0]["model"], kModel);
  EXPECT_TRUE(faces[0]["accepted"].get<bool>());
  EXPECT_EQ(without_times(faces), without_times(json::parse(named.out)));
}

// "-" is stdout for the JSON and for the overlay; with the overlay there, the JSON goes to stderr.
TEST_F(PhotoCommandTest, DashWritesTheJsonOrTheOverlayToStdout) {
  const CommandResult to_files =
      photo({"--json", "faces.json", "--overlay", "out.png", kAstronaut});
  ASSERT_EQ(to_files.exit_status, 0) << to_files.err;
  const CommandResult json_out = photo({"--json", "-", kAstronaut});
  ASSERT_EQ(json_out.exit_status, 0) << json_out.err;
  EXPECT_EQ(without_times(json::parse(json_out.out)),
            without_times(json::parse(read_text(scratch_.file("faces.json")))));

  const CommandResult overlay_out = photo({"--overlay", "-", kAstronaut});
  ASSERT_EQ(overlay_out.exit_status, 0) << overlay_out.err;
  EXPECT_TRUE(overlay_out.out == read_text(scratch_.file("out.png"))) << "the overlay differs";
  // libpng warns about the astronaut's colour profile on stderr; the JSON follows.
  const std::size_t start = overlay_out.err.find("[\n");
  ASSERT_NE(start, std::string::npos) << overlay_out.err;
  EXPECT_EQ(without_times(json::parse(overlay_out.err.substr(start))),
            without_times(json::parse(read_text(scratch_.file("faces.json")))));
  EXPECT_EQ(scratch_.listing(), (std::vector<std::string>{"faces.json", "out.png"}));
}

}  // namespace
}  // namespace facefit::cli_test
