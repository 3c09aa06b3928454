/*
 * Runs the command-line tool as a user would and checks its exit status, its standard output and
 * its error text. The fixture first imports the face model into a scratch directory as sfm.bin;
 * the tests then write landmark files or mappings beside it and name them in further commands. The
 * landmarks are synthetic: the model's mean face is projected with a known head pose, so a fit can
 * be compared with the pose that made its input. Other tests give broken files or conflicting
 * options and check that the refusal names its cause.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_runner.h"
#include "eos_import/eos_model_import.h"
#include "landmarks/ibug68_projection.h"
#include "report/head_pose.h"
#include "synthesis/ground_truth.h"

// `facefit import-eos` and `facefit fit --ibug68` on the public Surrey Face Model.
namespace facefit::cli_test {
namespace {

using nlohmann::json;

// FACEFIT_EOS_SFM_DIR comes from the build; wrapping it in std::string makes the plus signs join
// text.
std::string sfm(const std::string& name) {
  return std::string(FACEFIT_EOS_SFM_DIR) + "/" + name;
}

// The same four files that import_arguments() passes by default. Keep the two in step, or the
// landmarks would be projected from another mesh than the one in sfm.bin.
tools::EosModelFiles sfm_files() {
  tools::EosModelFiles files;
  files.shape_path = sfm("sfm_shape_3448.bin");
  files.mapping_path = sfm("ibug_to_sfm.txt");
  files.contours_path = sfm("sfm_model_contours.json");
  files.symmetry_path = sfm("sfm_reference_symmetry.txt");
  return files;
}

// The import with its localized expressions, the default; `expressions` adds or replaces the
// options that choose them.
std::vector<std::string> import_arguments(const std::string& mapping, const std::string& out,
                                          const std::vector<std::string>& expressions = {
                                              "--symmetry", sfm("sfm_reference_symmetry.txt")}) {
  // The mapping and the output are parameters because tests pass a broken mapping or aim the
  // output at an input.
  std::vector<std::string> arguments = {
      "import-eos", "--shape",    sfm("sfm_shape_3448.bin"),     "--mapping",
      mapping,      "--contours", sfm("sfm_model_contours.json")};
  // An empty list adds nothing, which is how a test leaves out the symmetry file; the output path
  // still comes last.
  arguments.insert(arguments.end(), expressions.begin(), expressions.end());
  arguments.push_back(out);
  return arguments;
}

// The 68 points of the SFM's mean face turned by 20 degrees, seen by a 640 x 480 camera with
// fx = fy = 640 and the principal point at the centre: what the command assumes without
// intrinsics.
tools::Ibug68Points turned_face_points() {
  // The import runs in this process and not through the command, so the points do not depend on
  // the sfm.bin that the fits read.
  const tools::EosImport imported = tools::import_eos_model(sfm_files());
  const tools::IbugMesh mesh =
      tools::read_eos_ibug_mesh(sfm_files(), imported.model.mean_shape, imported.model.triangles);
  // The first angle is the yaw of 20 degrees that the fit has to find again; the face stands 700
  // model units away along the third axis.
  const PoseMatrix pose = tools::pose_from_head_pose({20.0, 5.0, 0.0, {0.0, 0.0, 700.0}});
  return tools::project_ibug68(mesh, pose, {640.0f, 640.0f, 320.0f, 240.0f});
}

std::string pts_text(const tools::Ibug68Points& points, float origin_shift, int count = 68) {
  std::string text = "version: 1\nn_points: " + std::to_string(count) + "\n{\n";
  for (int k = 0; k < count; ++k) {
    char line[64];
    // Nine significant digits are enough to read a float back exactly. Two such numbers with their
    // separators stay well under 64 characters.
    std::snprintf(line, sizeof line, "%.9g %.9g\n", points[k % 68].x() + origin_shift,
                  points[k % 68].y() + origin_shift);
    text += line;
  }
  return text + "}\n";
}

// Writes the points as a JSON list of [x, y] pairs in frame coordinates, so unlike pts_text() it
// takes no shift.
std::string json_text(const tools::Ibug68Points& points, int count = 68) {
  json list = json::array();
  for (int k = 0; k < count; ++k) {
    list.push_back({points[k % 68].x(), points[k % 68].y()});
  }
  return list.dump();
}

// GoogleTest builds a new fixture for each test, so each one gets its own import and no test sees
// another's files.
class Ibug68CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const CommandResult imported =
        run_facefit(scratch_, import_arguments(sfm("ibug_to_sfm.txt"), "sfm.bin"));
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without its
    // model.
    ASSERT_EQ(imported.exit_status, 0) << imported.err;
    EXPECT_NE(imported.out.find("units as the source's"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("63 of 100"), std::string::npos) << imported.out;
    EXPECT_NE(imported.out.find("48 localized expressions"), std::string::npos) << imported.out;
  }
  // Commands run with this directory, and a bare name such as sfm.bin in their arguments is the
  // file that scratch_.file() names.
  ScratchDirectory scratch_;
};

// A .pts file counts pixels from 1, a JSON list as the frame does: the same face written both
// ways (and as a .pts file with Windows line ends) gives the same fit, and the turn comes back.
TEST_F(Ibug68CommandTest, PtsAndJsonOfOneFaceGiveOneFit) {
  const tools::Ibug68Points points = turned_face_points();
  write_text(scratch_.file("face.pts"), pts_text(points, 0.5f));
  write_text(scratch_.file("face.json"), json_text(points));
  // The same .pts file with Windows line ends.
  std::string crlf;
  for (const char c : pts_text(points, 0.5f)) {
    crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  write_text(scratch_.file("crlf.pts"), crlf);
  // Several inputs in one run give a JSON array in the order of the arguments: 0 is face.pts, 1 is
  // face.json and 2 is crlf.pts.
  const CommandResult fitted =
      run_facefit(scratch_, {"fit", "--model", "sfm.bin", "--ibug68", "--image-size", "640", "480",
                             "face.pts", "face.json", "crlf.pts"});
  ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
  const json results = json::parse(fitted.out);
  ASSERT_EQ(results.size(), 3u);
  // Poses are compared exactly, without a tolerance: line ends must not change a single parsed
  // number.
  EXPECT_EQ(results[2]["pose"]["column_major"], results[0]["pose"]["column_major"]);
  EXPECT_NE(results[0]["input"].get<std::string>().find(".pts (1-based pixels"), std::string::npos);
  for (const json& result : results) {
    EXPECT_TRUE(result["accepted"].get<bool>());
    EXPECT_NE(result["input"].get<std::string>().find("fx = fy = image width"), std::string::npos);
    // The fit only approximates the pose behind the points, so the yaw may be off by 3 degrees,
    // from 17 to 23.
    EXPECT_NEAR(result["head_pose"]["yaw_degrees"].get<double>(), 20.0, 3.0);
    EXPECT_LT(result["reprojection_rms_px"].get<double>(), 3.0);
  }
  EXPECT_EQ(results[0]["pose"]["column_major"], results[1]["pose"]["column_major"]);
  // The imported model names its expressions; the JSON gives each coefficient under its name.
  const json& named = results[0]["expressions"];
  // A JSON object holds one value per key, so 48 entries also mean that no two expressions share a
  // name.
  ASSERT_EQ(named.size(), 48u);
  // These two positions tie the names to the order of the coefficients; a change in the order of
  // the expressions has to change them too.
  EXPECT_EQ(named["jawOpen"], results[0]["expression_coeffs"][19]);
  EXPECT_EQ(named["mouthSmileLeft"], results[0]["expression_coeffs"][39]);

  // Intrinsics given: no note about assumed ones, and another camera gives another fit.
  const CommandResult given =
      run_facefit(scratch_, {"fit", "--model", "sfm.bin", "--ibug68", "--image-size", "640", "480",
                             "--fx", "900", "--cx", "300", "--cy", "250", "face.json"});
  ASSERT_EQ(given.exit_status, 0) << given.err;
  // A single input gives one object and not an array, so the fields are read directly.
  const json result = json::parse(given.out);
  EXPECT_EQ(result["input"].get<std::string>().find("image width"), std::string::npos);
  // results[1] is the fit of the same face.json, which leaves the camera as the only difference.
  EXPECT_NE(result["pose"]["column_major"], results[1]["pose"]["column_major"]);
  // --fx alone is a square-pixel camera: the same fit as with --fy given the same value, and
  // another than with fy at its other default, the image width.
  const auto pose_with = [&](std::vector<std::string> focal) {
    // Apart from the focal lengths, these are the options of the run above, so its pose can serve
    // as the reference.
    std::vector<std::string> arguments = {"fit",          "--model", "sfm.bin", "--ibug68",
                                          "--image-size", "640",     "480",     "--cx",
                                          "300",          "--cy",    "250"};
    arguments.insert(arguments.end(), focal.begin(), focal.end());
    arguments.push_back("face.json");
    const CommandResult run = run_facefit(scratch_, arguments);
    // An ASSERT would not compile here, because it returns without a value and this lambda returns
    // one.
    EXPECT_EQ(run.exit_status, 0) << run.err;
    return json::parse(run.out)["pose"]["column_major"];
  };
  EXPECT_EQ(pose_with({"--fx", "900", "--fy", "900"}), result["pose"]["column_major"]);
  EXPECT_NE(pose_with({"--fx", "900", "--fy", "640"}), result["pose"]["column_major"]);
}

// Without --model, 68-point files are fitted with the build's default model, which the result
// names; an explicit --model is named the same way.
TEST_F(Ibug68CommandTest, WithoutModelTheDefaultModelFitsAndIsNamed) {
  write_text(scratch_.file("face.json"), json_text(turned_face_points()));
  const std::vector<std::string> fit = {"fit", "--ibug68", "--image-size",
                                        "640", "480",      "face.json"};
  std::vector<std::string> with_model = fit;
  // Position 1 is just after the subcommand, so the arguments become fit, --model, the path,
  // --ibug68 and the rest.
  with_model.insert(with_model.begin() + 1, {"--model", FACEFIT_DEFAULT_MODEL_PATH});
  const CommandResult by_default = run_facefit(scratch_, fit);
  const CommandResult named = run_facefit(scratch_, with_model);
  ASSERT_EQ(by_default.exit_status, 0) << by_default.err;
  ASSERT_EQ(named.exit_status, 0) << named.err;
  const json result = json::parse(by_default.out);
  EXPECT_EQ(result["model"], FACEFIT_DEFAULT_MODEL_PATH);
  EXPECT_TRUE(result["accepted"].get<bool>());
  EXPECT_EQ(result["pose"], json::parse(named.out)["pose"]);
  EXPECT_EQ(json::parse(named.out)["model"], FACEFIT_DEFAULT_MODEL_PATH);
}

TEST_F(Ibug68CommandTest, BadInputsAreRefusedNamingTheFile) {
  const tools::Ibug68Points points = turned_face_points();
  // One point short in either format; the message must name the file as well as the reason.
  write_text(scratch_.file("short.pts"), pts_text(points, 0.5f, 67));
  write_text(scratch_.file("short.json"), json_text(points, 67));
  // A complete face, so that the two cases using it can fail only because of their options.
  write_text(scratch_.file("face.json"), json_text(points));
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--ibug68", "--image-size", "640", "480", "short.pts"}, "short.pts: a .pts file with"},
      {{"--ibug68", "--image-size", "640", "480", "short.json"}, "short.json: not a list of 68"},
      {{"--ibug68", "face.json"}, "--image-size"},
      {{"--image-size", "640", "480", "face.json"}, "--ibug68"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> arguments = {"fit", "--model", "sfm.bin"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const CommandResult result = run_facefit(scratch_, arguments);
    EXPECT_NE(result.exit_status, 0) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    // A refused run leaves standard output empty, so a caller never parses a partial result.
    EXPECT_TRUE(result.out.empty());
  }
}

// The six blendshapes stay available; each set takes only its own file.
TEST_F(Ibug68CommandTest, ExpressionsAreChosenWithTheirFile) {
  const std::string blendshapes = sfm("expression_blendshapes_3448.bin");
  const CommandResult chosen = run_facefit(
      scratch_, import_arguments(sfm("ibug_to_sfm.txt"), "six.bin",
                                 {"--expressions", "blendshapes", "--blendshapes", blendshapes}));
  ASSERT_EQ(chosen.exit_status, 0) << chosen.err;
  EXPECT_NE(chosen.out.find("6 of 48 columns from 6 blendshapes"), std::string::npos) << chosen.out;
  // The names are read back from the written file, which shows that they were stored and not just
  // reported by the import.
  const CommandResult inspected = run_facefit(scratch_, {"inspect", "--json", "six.bin"});
  ASSERT_EQ(inspected.exit_status, 0) << inspected.err;
  const json names = json::parse(inspected.out)["expression_names"];
  ASSERT_EQ(names.size(), 48u);
  // The six blendshapes take columns 0 to 5. Column 6 is the first of the 42 left over, and its
  // name is empty.
  EXPECT_EQ(names[3], "happiness");
  EXPECT_EQ(names[6], "");

  struct Case {
    std::vector<std::string> expressions;
    std::string message;
  };
  // The localized set is the default, so the first two cases lack its symmetry file; giving a
  // blendshape file does not switch the set. The next two add a file that the chosen set does not
  // read, and the last asks for a set that does not exist.
  const std::vector<Case> cases = {
      {{}, "need the vertex symmetry file"},
      {{"--blendshapes", blendshapes}, "need the vertex symmetry file"},
      {{"--symmetry", sfm("sfm_reference_symmetry.txt"), "--blendshapes", blendshapes},
       "blendshapes are read only for the blendshape expressions"},
      {{"--expressions", "blendshapes", "--symmetry", sfm("sfm_reference_symmetry.txt")},
       "the symmetry file is read only for the localized expressions"},
      {{"--expressions", "frowns"}, "--expressions"},
  };
  // The cases share one output name, so the absence of out.bin is checked after each run and not
  // once at the end.
  for (const Case& c : cases) {
    const CommandResult result =
        run_facefit(scratch_, import_arguments(sfm("ibug_to_sfm.txt"), "out.bin", c.expressions));
    EXPECT_NE(result.exit_status, 0) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    EXPECT_FALSE(file_exists(scratch_.file("out.bin")));
  }
}

TEST_F(Ibug68CommandTest, ImportThatFailsWritesNothing) {
  // A well-formed mapping whose vertex does not exist: the failure comes from checking it against
  // the mesh, not from reading the text.
  write_text(scratch_.file("bad.txt"), "[landmark_mappings]\n18 = 99999\n");
  const CommandResult result =
      run_facefit(scratch_, import_arguments(scratch_.file("bad.txt"), "out.bin"));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("bad.txt: ibug point 18 is vertex 99999, outside the mesh"),
            std::string::npos)
      << result.err;
  EXPECT_FALSE(file_exists(scratch_.file("out.bin")));

  // Nor does it replace one of its inputs.
  write_text(scratch_.file("mapping.txt"), read_text(sfm("ibug_to_sfm.txt")));
  // The input is given as scratch_.file() returns it and the output as a bare name, so the command
  // has to see that both mean one file. The mapping is a copy, which keeps the source data out of
  // reach if the check fails.
  const CommandResult onto_input =
      run_facefit(scratch_, import_arguments(scratch_.file("mapping.txt"), "mapping.txt"));
  EXPECT_EQ(onto_input.exit_status, 1);
  EXPECT_NE(onto_input.err.find("is also an input"), std::string::npos) << onto_input.err;
  EXPECT_EQ(read_text(scratch_.file("mapping.txt")), read_text(sfm("ibug_to_sfm.txt")));
}

}  // namespace
}  // namespace facefit::cli_test
