/*
 * Runs `facefit fit` on synthetic frames and holds what it prints and writes against answers
 * reached another way: the C interface called in this process, Eigen's rotations, the ground
 * truth, or the model's own triangles. The fixture writes the model, its helpers turn a frame into
 * a file and return the bare name, and that name goes into the arguments of fit(). Further tests
 * cover a frame that is not fitted, batches over several threads, unusable files, an endless pipe
 * and an interrupt. The interrupt test forks the command itself, because run_facefit returns only
 * after its child has ended.
 */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <Eigen/Geometry>
#include <nlohmann/json.hpp>

#include "command_runner.h"
#include "facefit.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "xml_check.h"

namespace facefit::cli_test {
namespace {

using nlohmann::json;

// model_path_ is the full path, which fit_directly needs because it runs in the test's own working
// directory. fit() says plain model.bin, as the command runs inside the scratch directory. Both
// have to name the same file, or the comparison between them means nothing.
class FitCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_path_ = scratch_.file("model.bin");
    tools::write_face_model(model_path_, *test_model());
  }

  // Returns the name and not the path: the command resolves it inside the scratch directory and
  // prints it back as "frame", which tests compare with this string.
  std::string write_frame(const std::string& name, const FitFrame& frame) {
    write_text(scratch_.file(name), frame_json_text(frame));
    return name;
  }

  // The record is the struct's raw memory, so it suits a reader with the same layout and byte
  // order, here a command built along with the tests.
  std::string write_record(const std::string& name, const FitFrame& frame) {
    write_text(scratch_.file(name),
               std::string(reinterpret_cast<const char*>(&frame), sizeof frame));
    return name;
  }

  // Takes the arguments by value because it puts the subcommand and the model in front of them. A
  // test that needs another model calls run_facefit itself.
  CommandResult fit(std::vector<std::string> arguments, const std::string& stdin_path = "") {
    arguments.insert(arguments.begin(), {"fit", "--model", "model.bin"});
    return run_facefit(scratch_, arguments, stdin_path);
  }

  // What the C interface answers for the frame, called here directly.
  FitFrame fit_directly(const FitFrame& frame) {
    FitHandle handle = nullptr;
    EXPECT_EQ(FIT_EXP_Create(&handle, model_path_.c_str()), FIT_OK);
    // FIT_SingleRGB writes its results into the frame it is given, so it gets a copy and the
    // caller's frame stays the plain input.
    FitFrame fitted = frame;
    EXPECT_EQ(FIT_SingleRGB(handle, &fitted), FIT_OK);
    FIT_EXP_Destroy(&handle);
    return fitted;
  }

  ScratchDirectory scratch_;
  std::string model_path_;
};

// The printed numbers read back as floats must be the C interface's floats, bit for bit.
template <std::size_t N>
void expect_same_floats(const json& printed, const float (&expected)[N], const std::string& what) {
  // N is deduced from the C array, so a list printed too short or too long stops here before the
  // loop indexes it. ASSERT returns from this helper alone; the calling test goes on.
  ASSERT_EQ(printed.size(), N) << what;
  for (std::size_t i = 0; i < N; ++i) {
    const auto value = printed[i].get<float>();
    // Comparing the bytes is stricter than ==, which would let -0.0 pass for 0.0.
    EXPECT_EQ(std::memcmp(&value, &expected[i], sizeof value), 0)
        << what << "[" << i << "]: printed " << value << ", C interface " << expected[i];
  }
}

// The fit time is a measurement and differs from run to run, so it has to go before two whole
// results can be compared. The argument is a copy; the caller's object keeps the field.
json without_fit_time(json result) {
  result.erase("fit_time_ms");
  return result;
}

// A face far too small to fit: every point on one image row.
FitFrame flat_frame() {
  FitFrame frame = test_frame(1);
  // Only the odd elements, the y values, are overwritten. The x values keep their spread, so the
  // face has width but no height.
  for (int point = 0; point < 122; ++point) {
    frame.points[2 * point + 1] = 100.0f;
  }
  return frame;
}

TEST_F(FitCommandTest, JsonAndRecordFramesGiveTheCInterfacesNumbers) {
  const FitFrame frame = test_frame(3);
  const FitFrame expected = fit_directly(frame);
  // The list is built before the loop starts, so both files exist at the first run. One frame goes
  // through both input formats with the same expected numbers; a digit lost in the JSON text would
  // show up as a difference from the record.
  for (const std::string& input :
       {write_frame("frame.json", frame), write_record("frame.bin", frame)}) {
    SCOPED_TRACE(input);
    const CommandResult result = fit({input});
    ASSERT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    const json printed = json::parse(result.out);
    EXPECT_EQ(printed["frame"], input);
    EXPECT_EQ(printed["accepted"], true);
    EXPECT_EQ(printed["camera"], "pinhole");
    expect_same_floats(printed["pose"]["column_major"], expected.pose, "pose");
    expect_same_floats(printed["identity_coeffs"], expected.identity_coeffs, "identity");
    expect_same_floats(printed["expression_coeffs"], expected.expression_coeffs, "expression");
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        // The C interface stores the pose column after column, while "rows" is indexed by row
        // first: row 1, column 3 is element 4·3 + 1 = 13.
        EXPECT_EQ(printed["pose"]["rows"][row][column].get<float>(),
                  expected.pose[4 * column + row])
            << "row " << row << " column " << column;
      }
    }
    // A fit of a 0.5 px noisy frame lands its landmarks within a few pixels, never exactly.
    const double rms = printed["reprojection_rms_px"].get<double>();
    EXPECT_GT(rms, 0.0);
    EXPECT_LT(rms, 10.0);
    EXPECT_GE(printed["fit_time_ms"].get<double>(), 0.0);
    const json& head_pose = printed["head_pose"];
    for (int axis = 0; axis < 3; ++axis) {
      // The last column is elements 12, 13 and 14, so the head pose repeats the translation as the
      // pose has it, without the change of axes its angles go through.
      EXPECT_EQ(head_pose["translation"][axis].get<float>(), expected.pose[12 + axis]);
    }
  }
}

// The coefficients by name: as the model file names them (make-model names the synthetic model's
// expressions), as expression_<j> when it names none; a model whose names are damaged is refused
// by the commands, while inspect says what is wrong and the library still takes it.
TEST_F(FitCommandTest, ExpressionsAreNamedAsTheModelNamesThem) {
  const std::string frame = write_frame("frame.json", test_frame(3));
  const CommandResult unnamed = fit({frame});
  ASSERT_EQ(unnamed.exit_status, 0) << unnamed.err;
  const json plain = json::parse(unnamed.out);
  ASSERT_EQ(plain["expressions"].size(), 48u);
  // The test model's file carries no expression names, so its columns get numbered ones, counted
  // from 0. Column 11 is the one that appears as jaw_open in the named model further down.
  EXPECT_EQ(plain["expressions"]["expression_11"], plain["expression_coeffs"][11]);

  // Not the test model: make-model is run with seed 1, while the frame was drawn from the model
  // with seed 4. The checks below therefore compare this fit's names with its own coefficients and
  // never with the first fit.
  const CommandResult made =
      run_facefit(scratch_, {"make-model", "--vertices", "1200", "--seed", "1", "named.bin"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const CommandResult named = run_facefit(scratch_, {"fit", "--model", "named.bin", frame});
  ASSERT_EQ(named.exit_status, 0) << named.err;
  // In column order.
  const nlohmann::ordered_json printed = nlohmann::ordered_json::parse(named.out);
  // ordered_json keeps the keys as printed. Plain json sorts them, and begin() would give the
  // first name by alphabet instead of the one for column 0.
  EXPECT_EQ(printed["expressions"].begin().key(), "eye_close_right");
  EXPECT_EQ(printed["expressions"]["jaw_open"], printed["expression_coeffs"][11]);

  // The names' count says 47 for the model's 48 columns.
  std::string damaged = read_text(scratch_.file("named.bin"));
  // The names come after the last block, so the search runs from the end; the same eight bytes
  // turning up earlier in the model data would not be picked.
  const std::size_t tag = damaged.rfind("EXPNAMES");
  ASSERT_NE(tag, std::string::npos);
  // The tag has eight characters, so tag + 8 is where the count begins. Its low byte comes first,
  // and changing that one byte turns 48 into 47 while the names themselves stay untouched.
  damaged[tag + 8] = 47;
  write_text(scratch_.file("damaged.bin"), damaged);
  const CommandResult refused = run_facefit(scratch_, {"fit", "--model", "damaged.bin", frame});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_NE(refused.err.find("damaged.bin: the expression names after the model's last block "
                             "are damaged: it names 47 expressions, the model has 48"),
            std::string::npos)
      << refused.err;
  // The same file that fit refuses with status 1 has to pass here with status 0, the damage being
  // reported in a field of its own.
  const CommandResult inspected = run_facefit(scratch_, {"inspect", "--json", "damaged.bin"});
  EXPECT_EQ(inspected.exit_status, 0) << inspected.err;
  const json inspection = json::parse(inspected.out);
  EXPECT_TRUE(inspection["expression_names"].is_null());
  EXPECT_NE(inspection["expression_names_damage"].get<std::string>().find("names 47"),
            std::string::npos);
  const CommandResult listed = run_facefit(scratch_, {"inspect", "named.bin"});
  EXPECT_NE(listed.out.find("expression names: 48 of 48 named: eye_close_right, eye_close_left"),
            std::string::npos)
      << listed.out;
}

TEST_F(FitCommandTest, HeadPoseAnglesDescribeThePrintedRotation) {
  const CommandResult result = fit({write_frame("frame.json", test_frame(5))});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json printed = json::parse(result.out);
  const json& head = printed["head_pose"];
  // Radians in one degree: multiplying by it turns the printed angles into what AngleAxisd takes.
  const double degrees = 3.14159265358979323846 / 180.0;
  // R = diag(1, -1, -1) * Ry(yaw) * Rx(pitch) * Rz(roll), built here with Eigen's rotations.
  const Eigen::Matrix3d expected =
      Eigen::Vector3d(1, -1, -1).asDiagonal() *
      (Eigen::AngleAxisd(head["yaw_degrees"].get<double>() * degrees, Eigen::Vector3d::UnitY()) *
       Eigen::AngleAxisd(head["pitch_degrees"].get<double>() * degrees, Eigen::Vector3d::UnitX()) *
       Eigen::AngleAxisd(head["roll_degrees"].get<double>() * degrees, Eigen::Vector3d::UnitZ()))
          .toRotationMatrix();
  // With the three angles at zero the expected matrix is diag(1, -1, -1), not the identity, so a
  // zero head pose is still a rotation in "rows". The order of the factors matters too, since
  // rotations do not commute.
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      // The fitted rotation is orthonormal to float precision.
      EXPECT_NEAR(printed["pose"]["rows"][row][column].get<double>(), expected(row, column), 1e-5)
          << "row " << row << " column " << column;
    }
  }
}

TEST_F(FitCommandTest, AFrameTheLibraryDoesNotFitIsReportedAsNotAccepted) {
  const CommandResult result = fit({write_frame("flat.json", flat_frame())});
  // A frame that is not fitted is a result and not a failure: the status is 0, and a caller has to
  // read "accepted" to tell.
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json printed = json::parse(result.out);
  EXPECT_EQ(printed["accepted"], false);
  // The pose is the identity here, and what would be derived from a fit is null, so a reader
  // cannot take the placeholder for a measured head pose.
  EXPECT_EQ(printed["pose"]["column_major"],
            json({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}));
  EXPECT_TRUE(printed["head_pose"].is_null());
  EXPECT_TRUE(printed["reprojection_rms_px"].is_null());
}

TEST_F(FitCommandTest, CameraFieldNamesTheCameraTheIntrinsicsSelect) {
  const CommandResult pinhole = fit({write_frame("pinhole.json", test_frame(2))});
  // The frame JSON holds four intrinsics and the points and no word about the camera, so the
  // command has to tell the two kinds apart by the numbers. Both frames use seed 2 and differ in
  // the camera option.
  const CommandResult orthographic = fit({write_frame("ortho.json", test_frame(2, true))});
  ASSERT_EQ(pinhole.exit_status, 0) << pinhole.err;
  ASSERT_EQ(orthographic.exit_status, 0) << orthographic.err;
  EXPECT_EQ(json::parse(pinhole.out)["camera"], "pinhole");
  EXPECT_EQ(json::parse(orthographic.out)["camera"], "scaled-orthographic");
}

TEST_F(FitCommandTest, JsonLinesOnSeveralThreadsMatchOneThreadInInputOrder) {
  std::string lines;
  // Thirteen frames divide evenly among neither three nor four threads, so the workers cannot all
  // end up with equal shares.
  constexpr int kFrames = 13;
  // The fitted frames have seeds of their own, 10 to 22 without 16, so two results printed in each
  // other's place would not match the single-thread run.
  for (int frame = 0; frame < kFrames; ++frame) {
    // One frame the library rejects, so accepted and rejected results interleave.
    lines += frame_json_text(frame == 6 ? flat_frame() : test_frame(10 + frame)) + "\n";
    if (frame == 3) {
      lines += "\n";  // blank lines are skipped but still counted
    }
  }
  write_text(scratch_.file("frames.jsonl"), lines);
  const CommandResult one = fit({"--jsonl", "--threads", "1", "frames.jsonl"});
  const CommandResult four = fit({"--jsonl", "--threads", "4", "frames.jsonl"});
  // The same file again, this time as standard input, which changes the frame names from the
  // file's to stdin's.
  const CommandResult piped =
      fit({"--jsonl", "--threads", "3", "-"}, scratch_.file("frames.jsonl"));
  ASSERT_EQ(one.exit_status, 0) << one.err;
  ASSERT_EQ(four.exit_status, 0) << four.err;
  ASSERT_EQ(piped.exit_status, 0) << piped.err;
  const std::vector<std::string> one_lines = lines_of(one.out);
  const std::vector<std::string> four_lines = lines_of(four.out);
  const std::vector<std::string> piped_lines = lines_of(piped.out);
  // These three sizes are asserted because the loop below uses one index for all the lists.
  ASSERT_EQ(one_lines.size(), static_cast<std::size_t>(kFrames));
  ASSERT_EQ(four_lines.size(), one_lines.size());
  ASSERT_EQ(piped_lines.size(), one_lines.size());
  for (std::size_t i = 0; i < one_lines.size(); ++i) {
    const json single = json::parse(one_lines[i]);
    const int line = static_cast<int>(i) + 1 + (i > 3 ? 1 : 0);
    EXPECT_EQ(single["frame"], "frames.jsonl:" + std::to_string(line));
    EXPECT_EQ(single["accepted"], i != 6) << "frame " << i;
    EXPECT_EQ(without_fit_time(json::parse(four_lines[i])), without_fit_time(single))
        << "frame " << i;
    json from_stdin = without_fit_time(json::parse(piped_lines[i]));
    EXPECT_EQ(from_stdin["frame"], "stdin:" + std::to_string(line));
    // The name is the one field meant to differ between the two sources. It has been checked just
    // above, so it is overwritten here and the rest can be compared as whole objects.
    from_stdin["frame"] = single["frame"];
    EXPECT_EQ(from_stdin, without_fit_time(single)) << "frame " << i;
  }
}

TEST_F(FitCommandTest, SeveralFrameFilesGiveAnArrayAndNumberedPictures) {
  const CommandResult result =
      fit({"--svg", "fit.svg", "--obj", "face.obj", write_frame("a.json", test_frame(1)),
           write_frame("b.json", test_frame(2))});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json printed = json::parse(result.out);
  // Several frames give one array, while the tests with a single frame parse a bare object.
  ASSERT_TRUE(printed.is_array());
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[0]["frame"], "a.json");
  EXPECT_EQ(printed[1]["frame"], "b.json");
  // Comparing the whole listing also shows that no unnumbered fit.svg or face.obj and no temporary
  // file is left. The number counts from 1 and goes in front of the extension.
  EXPECT_EQ(scratch_.listing(),
            (std::vector<std::string>{"a.json", "b.json", "face-1.obj", "face-2.obj", "fit-1.svg",
                                      "fit-2.svg", "model.bin"}));
}

TEST_F(FitCommandTest, TruthErrorsCompareThePrintedPoseWithTheTruth) {
  // Drawn here and not through test_frame, which keeps the truth to itself; this test needs it for
  // the truth file and for its own arithmetic.
  const tools::GroundTruth truth = tools::random_ground_truth(*test_model(), 8);
  const FitFrame frame = tools::synthesise_frame(test_model(), truth, {0.5, 9});
  std::vector<float> pose(truth.pose.data(), truth.pose.data() + 16);
  const json truth_json = {
      {"pose", pose},
      {"identity_coeffs",
       std::vector<float>(truth.identity_coeffs.data(), truth.identity_coeffs.data() + 100)},
      {"expression_coeffs",
       std::vector<float>(truth.expression_coeffs.data(), truth.expression_coeffs.data() + 48)},
      {"camera",
       {{"fx", truth.camera.fx},
        {"fy", truth.camera.fy},
        {"cx", truth.camera.cx},
        {"cy", truth.camera.cy}}}};
  write_text(scratch_.file("truth.json"), truth_json.dump());
  const CommandResult result = fit({"--truth", "truth.json", write_frame("frame.json", frame)});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json printed = json::parse(result.out);
  const json& errors = printed["truth_errors"];

  Eigen::Matrix3d fitted;
  Eigen::Vector3d fitted_translation;
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 3; ++column) {
      fitted(row, column) = printed["pose"]["rows"][row][column].get<double>();
    }
    fitted_translation[row] = printed["pose"]["rows"][row][3].get<double>();
  }
  const Eigen::Matrix3d true_rotation = truth.pose.topLeftCorner<3, 3>().cast<double>();
  // The transpose of a rotation is its inverse, so the product is the rotation that leads from the
  // true pose to the fitted one, and its angle is the whole error in one number. Equal rotations
  // give the identity and 0 degrees. Normalising the quaternion takes out the rounding left by
  // matrices printed from floats.
  const double angle =
      Eigen::AngleAxisd(Eigen::Quaterniond(fitted * true_rotation.transpose()).normalized())
          .angle() *
      180.0 / 3.14159265358979323846;
  EXPECT_NEAR(errors["rotation_degrees"].get<double>(), angle, 1e-3);
  EXPECT_EQ(errors["translation_compared"], "xyz");
  EXPECT_NEAR(errors["translation"].get<double>(),
              (fitted_translation - truth.pose.topRightCorner<3, 1>().cast<double>()).norm(), 1e-6);
  // Fitted minus true, with its sign: exchanging the two would leave the norm checked above
  // unchanged but fails the comparison by axis.
  const Eigen::Vector3d difference =
      fitted_translation - truth.pose.topRightCorner<3, 1>().cast<double>();
  ASSERT_EQ(errors["translation_difference"].size(), 3u);
  for (int axis = 0; axis < 3; ++axis) {
    EXPECT_NEAR(errors["translation_difference"][axis].get<double>(), difference[axis], 1e-6)
        << "axis " << axis;
  }
  // Each coefficient figure from the printed coefficients and the truth; the truth's differ from
  // the fit's in every coefficient, and the largest difference is far from the RMS, so a figure
  // computed from the wrong list, or the RMS for the largest, does not pass.
  struct CoefficientFigures {
    const char* list;
    // Refers to a vector inside the ground truth declared at the top of the test, which therefore
    // has to outlive this table.
    const Eigen::VectorXf& truth;
    const char* rms;
    const char* max_abs;
  };
  for (const CoefficientFigures& figures :
       {CoefficientFigures{"identity_coeffs", truth.identity_coeffs, "identity_rms",
                           "identity_max_abs"},
        CoefficientFigures{"expression_coeffs", truth.expression_coeffs, "expression_rms",
                           "expression_max_abs"}}) {
    SCOPED_TRACE(figures.list);
    double squares = 0.0;
    double largest = 0.0;
    for (Eigen::Index i = 0; i < figures.truth.size(); ++i) {
      const double difference = printed[figures.list][i].get<double>() - figures.truth[i];
      squares += difference * difference;
      largest = std::max(largest, std::abs(difference));
    }
    // The mean is over the number of coefficients, 100 for identity and 48 for expression, so
    // dividing both by one count would fail in one of the passes.
    const double rms = std::sqrt(squares / static_cast<double>(figures.truth.size()));
    // Guards the test itself. Differences of 3 and 4 would have an RMS of 3.54 and a largest value
    // of 4, a ratio of 1.13; that is too close to tell the two figures apart, and the test would
    // stop here.
    ASSERT_GT(largest, 1.2 * rms);
    EXPECT_NEAR(errors[figures.rms].get<double>(), rms, 1e-6);
    EXPECT_NEAR(errors[figures.max_abs].get<double>(), largest, 1e-6);
  }
}

TEST_F(FitCommandTest, SvgIsWellFormedWithOneMarkPerLandmark) {
  const FitFrame frame = test_frame(4);
  const CommandResult fitted = fit({"--svg", "fit.svg", write_frame("frame.json", frame)});
  const CommandResult rejected = fit({"--svg", "flat.svg", write_frame("flat.json", flat_frame())});
  ASSERT_EQ(fitted.exit_status, 0) << fitted.err;
  ASSERT_EQ(rejected.exit_status, 0) << rejected.err;

  struct PictureCase {
    std::string file;
    // Multiplies the expected counts below, so one set of checks serves both pictures: 80 · 1
    // marks for the fit and 80 · 0 for the rejected frame.
    int fitted_marks;  // per kind; 0 when there is no fit to draw
  };
  for (const PictureCase& picture : {PictureCase{"fit.svg", 1}, PictureCase{"flat.svg", 0}}) {
    SCOPED_TRACE(picture.file);
    const XmlDocument svg = parse_xml(read_text(scratch_.file(picture.file)));
    ASSERT_TRUE(svg.well_formed) << svg.problem;
    ASSERT_FALSE(svg.elements.empty());
    EXPECT_EQ(svg.elements.front().name, "svg");
    // The frame JSON carries no image size, so the width is twice cx, cut to a whole number. The
    // flat frame comes from another seed than `frame`, so this also relies on both having the same
    // width.
    EXPECT_EQ(svg.elements.front().attributes.at("width"),
              std::to_string(static_cast<int>(2 * frame.cx)));
    std::map<std::string, int> marks;
    int meshes = 0;
    for (const XmlElement& element : svg.elements) {
      const auto found = element.attributes.find("class");
      if (found != element.attributes.end()) {
        // Keys join the element name and its class, as in "circle observed contour", so a mark
        // drawn with the wrong shape is counted under another key.
        ++marks[element.name + " " + found->second];
      }
      // Adds 1 or 0. The end() test has to come before found->second, because an element without a
      // class has nothing to read there.
      meshes +=
          element.name == "path" && found != element.attributes.end() && found->second == "mesh";
    }
    // operator[] gives 0 for a key that was never counted, which is what the rejected picture
    // relies on. The 37 contour and 80 inner marks make up the 117 landmarks, five fewer than the
    // 122 points of a frame.
    EXPECT_EQ(marks["circle observed contour"], 37);
    EXPECT_EQ(marks["circle observed inner"], 80);
    EXPECT_EQ(marks["circle fitted contour"], 37 * picture.fitted_marks);
    EXPECT_EQ(marks["circle fitted inner"], 80 * picture.fitted_marks);
    EXPECT_EQ(marks["line residual"], 117 * picture.fitted_marks);
    EXPECT_EQ(meshes, picture.fitted_marks);
  }
}

TEST_F(FitCommandTest, ObjHoldsTheMeshOfThePrintedCoefficients) {
  const CommandResult result = fit({"--obj", "face.obj", write_frame("frame.json", test_frame(6))});
  ASSERT_EQ(result.exit_status, 0) << result.err;
  const json printed = json::parse(result.out);
  // Filled from the numbers as printed, not from a second fit, so the check ties the OBJ file to
  // the JSON of the same run.
  tools::GroundTruth coefficients;
  // The Map looks into a temporary vector that lives until the end of this statement. The
  // assignment copies the values before then; keeping the Map itself would leave it pointing at
  // freed memory.
  coefficients.identity_coeffs = Eigen::Map<const Eigen::VectorXf>(
      printed["identity_coeffs"].get<std::vector<float>>().data(), 100);
  coefficients.expression_coeffs = Eigen::Map<const Eigen::VectorXf>(
      printed["expression_coeffs"].get<std::vector<float>>().data(), 48);
  const Eigen::VectorXf mesh = tools::true_mesh(*test_model(), coefficients);

  const FaceModel& model = *test_model();
  int vertices = 0;
  int faces = 0;
  for (const std::string& line : lines_of(read_text(scratch_.file("face.obj")))) {
    // The space belongs to the prefix: it keeps out other OBJ lines that start with v, such as vn
    // and vt.
    if (line.rfind("v ", 0) == 0) {
      float x = 0, y = 0, z = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "v %f %f %f", &x, &y, &z), 3) << line;
      // Checked before the vertex number is used as an index into the mesh, so a file with too
      // many vertices fails the test and does not read past the end.
      ASSERT_LT(vertices, model.vertex_count());
      // No tolerance: the file has to print each float with enough digits to read back unchanged,
      // and the command has to arrive at the same float as true_mesh.
      EXPECT_EQ(x, mesh[3 * vertices]) << "vertex " << vertices;
      EXPECT_EQ(y, mesh[3 * vertices + 1]) << "vertex " << vertices;
      EXPECT_EQ(z, mesh[3 * vertices + 2]) << "vertex " << vertices;
      ++vertices;
    } else if (line.rfind("f ", 0) == 0) {
      int a = 0, b = 0, c = 0;
      ASSERT_EQ(std::sscanf(line.c_str(), "f %d %d %d", &a, &b, &c), 3) << line;
      ASSERT_LT(static_cast<std::size_t>(faces), model.triangles.size());
      const Triangle& triangle = model.triangles[static_cast<std::size_t>(faces)];
      // OBJ counts vertices from 1 and the model from 0, so the triangle (0, 1, 2) is written as f
      // 1 2 3.
      EXPECT_EQ(a, triangle[0] + 1);
      EXPECT_EQ(b, triangle[1] + 1);
      EXPECT_EQ(c, triangle[2] + 1);
      ++faces;
    }
  }
  // The loop checks the lines that are there; the totals catch a file that stops early.
  EXPECT_EQ(vertices, model.vertex_count());
  EXPECT_EQ(faces, static_cast<int>(model.triangles.size()));
}

// Each bad input: one line on stderr naming the file and the reason, a non-zero exit, nothing on
// stdout and no file written (the SVG asked for is not there, nor any temporary).
TEST_F(FitCommandTest, EachBadInputGivesOneLineNamingTheFile) {
  FitFrame frame = test_frame(7);
  write_frame("good.json", frame);
  // The faulty frames start from a good one and change one thing, so the error can have no other
  // cause. Here one of the 122 points is dropped.
  json short_frame = json::parse(frame_json_text(frame));
  short_frame["points"].erase(short_frame["points"].size() - 1);
  write_text(scratch_.file("short.json"), short_frame.dump());
  json bad_pair = json::parse(frame_json_text(frame));
  // One number where a pair belongs. The index in the expected message counts from 0, so this is
  // the sixth point.
  bad_pair["points"][5] = {1.0};
  write_text(scratch_.file("pair.json"), bad_pair.dump());
  write_text(scratch_.file("broken.json"), "{\"fx\": 800, \"fy\": ");
  // A thousand bytes that neither begin like JSON nor have the size of a record.
  write_text(scratch_.file("odd.bin"), std::string(1000, '\x01'));
  // The fault is on the second line, so the message has to carry the number 2, and the good first
  // line must not have put a result on stdout.
  write_text(scratch_.file("lines.jsonl"), frame_json_text(frame) + "\n{\"fx\": oops}\n");
  FaceModel without_expressions = *test_model();
  // Keeps the rows and drops the columns. The file can still be opened and so gives
  // FIT_ERROR_INVALID_MODEL, where a path that does not exist gives FIT_ERROR_CANNOT_OPEN.
  without_expressions.expression_basis.resize(without_expressions.mean_shape.size(), 0);
  tools::write_face_model(scratch_.file("no_expressions.bin"), without_expressions);
  write_text(scratch_.file("truth.json"), "{\"pose\": [1, 0, 0]}");
  // One byte past the cap: a regular file is refused by its size, a device by what it yields.
  write_text(scratch_.file("huge.json"), "{" + std::string(1 << 20, ' ') + "}");
  ASSERT_EQ(::mkdir(scratch_.file("frames").c_str(), 0700), 0);

  struct BadInput {
    std::vector<std::string> arguments;  // after "fit"
    std::string expected;                // a fragment of the one error line
  };
  // The row with good.json before short.json asks for more than a message: the first frame can be
  // fitted, yet its result and pictures must not appear once the second turns out bad.
  const std::vector<BadInput> cases = {
      {{"--model", "model.bin", "missing.json"}, "missing.json: cannot open"},
      {{"--model", "model.bin", "short.json"},
       "short.json: not a frame: \"points\" has 121 points"},
      {{"--model", "model.bin", "pair.json"}, "pair.json: not a frame: point 5 is not an [x, y]"},
      {{"--model", "model.bin", "broken.json"}, "broken.json: malformed JSON"},
      {{"--model", "model.bin", "odd.bin"}, "odd.bin: neither frame JSON nor a 1656-byte"},
      {{"--model", "model.bin", "--jsonl", "lines.jsonl"}, "lines.jsonl:2: malformed JSON"},
      {{"--model", "no_expressions.bin", "good.json"},
       "no_expressions.bin: the library cannot use this model (FIT_EXP_Create returned "
       "FIT_ERROR_INVALID_MODEL)"},
      {{"--model", "nowhere.bin", "good.json"},
       "nowhere.bin: the library cannot use this model "
       "(FIT_EXP_Create returned FIT_ERROR_CANNOT_OPEN)"},
      {{"--model", "model.bin", "--truth", "truth.json", "good.json"},
       "truth.json: not a ground truth: \"pose\" has 3 values"},
      {{"--model", "model.bin", "--truth", "truth.json", "--truth", "truth.json", "good.json"},
       "--truth: 2 truth files for 1 frames"},
      {{"--model", "model.bin", "good.json", "short.json"}, "short.json: not a frame"},
      {{"--model", "model.bin", "huge.json"},
       "huge.json: holds more than 1048576 bytes, the most a frame file may hold"},
      {{"--model", "model.bin", "/dev/zero"},
       "/dev/zero: holds more than 1048576 bytes, the most a frame file may hold"},
      {{"--model", "model.bin", "--jsonl", "/dev/zero"},
       "/dev/zero:1: holds more than 1048576 bytes, the most a JSON Lines line may hold"},
      {{"--model", "model.bin", "frames"}, "frames: is a directory, not a file"},
      {{"--model", "model.bin", "--jsonl", "frames"}, "frames: is a directory, not a file"},
  };
  // Taken after the last input and the frames directory are in place, so a later difference comes
  // from the command.
  const std::vector<std::string> before = scratch_.listing();
  for (const BadInput& bad : cases) {
    // Both outputs are requested in each row, so there is a file that could be left behind. The
    // row's own arguments follow.
    std::vector<std::string> arguments = {"fit", "--svg", "out.svg", "--obj", "out.obj"};
    arguments.insert(arguments.end(), bad.arguments.begin(), bad.arguments.end());
    const CommandResult result = run_facefit(scratch_, arguments);
    SCOPED_TRACE(bad.expected);
    // Not compared with 1: the row with two truth files for one frame is a command line that
    // cannot run and exits 64.
    EXPECT_NE(result.exit_status, 0);
    EXPECT_EQ(result.out, "");
    ASSERT_EQ(lines_of(result.err).size(), 1u) << result.err;
    EXPECT_NE(result.err.find(bad.expected), std::string::npos) << result.err;
    EXPECT_EQ(scratch_.listing(), before);
  }
}

// A pipe that never ends is read up to the cap of one frame file and refused, instead of
// growing until memory is gone.
TEST_F(FitCommandTest, AnEndlessPipeIsRefusedAtTheFrameFileCap) {
  // `yes` repeats its text until the reader goes away, so the script ends only if the command
  // gives up. The status of a pipeline is that of its last command, so the 1 below is facefit's
  // own.
  const CommandResult result =
      run_script(scratch_, "yes '{\"fx\":1,' | \"$FACEFIT\" fit --model model.bin -");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err,
            "facefit: stdin: holds more than 1048576 bytes, the most a frame file may hold\n");
}

// Ctrl-C in the middle of a long JSON Lines batch: standard output (a file here, which stdio
// would buffer) holds whole results only, every one parses, and each is the frame's own.
TEST_F(FitCommandTest, AnInterruptedBatchLeavesWholeResultLines) {
  const FitFrame frame = test_frame(3);
  std::string lines;
  for (int k = 0; k < 2000; ++k) {
    // dump() puts the frame on one line, as JSON Lines needs. The frames are identical, so the
    // line number in "frame" is what tells one result from another.
    lines += json::parse(frame_json_text(frame)).dump() + "\n";
  }
  write_text(scratch_.file("batch.jsonl"), lines);
  const std::string out_path = scratch_.file("out.jsonl");
  // No shell stands between the test and the command, so `child` is the command's own process: the
  // signal reaches it directly and waitpid reports how it ended.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child makes a few system calls and becomes the command. If that fails it leaves through
  // _exit, which neither flushes stdio buffers copied from the parent nor runs its exit handlers;
  // returning would run the rest of the test a second time.
  if (child == 0) {
    ::signal(SIGINT, SIG_DFL);  // a test runner may have started us with it ignored
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A step that fails ends the child with 127. The output file then stops growing, so the parent
    // waits out its deadline and fails at the WIFSIGNALED check.
    if (out >= 0 && ::dup2(out, 1) == 1 && ::chdir(scratch_.path().c_str()) == 0) {
      ::execl(FACEFIT_COMMAND_PATH, "facefit", "fit", "--model", "model.bin", "--jsonl",
              "--threads", "2", "batch.jsonl", static_cast<char*>(nullptr));
    }
    ::_exit(127);
  }
  // Interrupt once a few results are out, well before the batch ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  struct stat status {};
  // Until the child has created the file stat fails, which counts as not yet; st_size is read only
  // after a stat that worked. The deadline keeps a command that prints nothing from hanging the
  // test.
  while ((::stat(out_path.c_str(), &status) != 0 || status.st_size < 30000) &&
         std::chrono::steady_clock::now() < deadline) {
    // Short, so that the interrupt follows soon after the size is reached and the batch has little
    // time to run to its end.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGINT);
  int exit_status = 0;
  // Once the child has been reaped it can write no more, so the file read below is final.
  ASSERT_EQ(::waitpid(child, &exit_status, 0), child);
  // The command has to die of the signal. One that caught it and exited with a status of its own
  // would fail here, just like one that finished the batch.
  ASSERT_TRUE(WIFSIGNALED(exit_status)) << "finished before the interrupt";
  EXPECT_EQ(WTERMSIG(exit_status), SIGINT);
  const std::string out = read_text(out_path);
  // back() below needs at least one character.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n') << "cut after: ..."
                              << out.substr(out.size() - std::min<std::size_t>(80, out.size()));
  const std::vector<std::string> results = lines_of(out);
  // Fewer results than frames confirms that the interrupt came in the middle of the batch.
  EXPECT_LT(results.size(), 2000u);
  for (std::size_t k = 0; k < results.size(); ++k) {
    // accept() returns false where parse() would throw, so a torn line is reported with its number
    // and the parse below is not reached.
    ASSERT_TRUE(json::accept(results[k])) << "line " << k + 1;
    // The names have to count up from 1 without a gap, so what two threads had finished by then
    // came out in input order.
    EXPECT_EQ(json::parse(results[k])["frame"], "batch.jsonl:" + std::to_string(k + 1));
  }
}

}  // namespace
}  // namespace facefit::cli_test
