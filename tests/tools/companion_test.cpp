// libfacefit_companion.so as the bindings call it: the batch loop gives the single-frame fits and
// reports bit for bit, the posed mesh is the fit in camera space, and the model check is the
// library's. Built under every test preset, so the sanitizers and arm64 run the batch loop too.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion/facefit_companion.h"
#include "facefit.h"
#include "geometry/projection.h"
#include "report/fit_report.h"
#include "synthesis/expression_names.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"
#include "synthesis/talking_head.h"
#include "tracking/tracking_fitter.h"

namespace {

constexpr int kFrameCount = 5;
constexpr int kRefusedFrame = 3;  // a NaN point: the library's unfitted answer

// The process id keeps test processes that run at the same time from overwriting each other's
// files.
std::string temporary_path(const std::string& name) {
  return ::testing::TempDir() + "facefit-companion-" + std::to_string(getpid()) + "-" + name;
}

// Shares one synthetic model, its file and five noisy frames among all tests, made once because
// they are only read. The C calls read the model from the file while the expected values come from
// the same model in memory. Each test gets its own report_model_, so it may use up or close the
// handle without affecting the next test. Tests must copy a frame before fitting it, since a fit
// writes its answer into the record.
class CompanionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    facefit::tools::SyntheticModelOptions options;
    options.vertex_count = 400;
    options.seed = 3;
    model_ =
        new std::shared_ptr<const facefit::FaceModel>(std::make_shared<const facefit::FaceModel>(
            facefit::tools::make_synthetic_face_model(options)));
    model_path_ = new std::string(temporary_path("model.bin"));
    facefit::tools::write_face_model(*model_path_, **model_);
    frames_ = new std::vector<FitFrame>();
    // Seeds start at 1, so seed s makes frame s - 1 and the scaled orthographic one is frame 1.
    // The NaN written after the loop goes to points[80], the x coordinate of point 40 in frame 3.
    for (int seed = 1; seed <= kFrameCount; ++seed) {
      facefit::tools::GroundTruthOptions truth_options;
      truth_options.scaled_orthographic = seed == 2;  // mostly refused for a centimetre model
      const auto truth = facefit::tools::random_ground_truth(
          **model_, static_cast<std::uint32_t>(seed), truth_options);
      frames_->push_back(facefit::tools::synthesise_frame(
          *model_, truth, {0.5, static_cast<std::uint32_t>(50 + seed)}));
    }
    (*frames_)[kRefusedFrame].points[80] = std::nanf("");
  }

  static void TearDownTestSuite() {
    // Needs the path, so it comes before the string is deleted.
    std::remove(model_path_->c_str());
    delete frames_;
    delete model_path_;
    delete model_;
  }

  void SetUp() override { ASSERT_EQ(FITC_ModelOpen(&report_model_, model_path_->c_str()), FIT_OK); }
  // Runs after the tracker test too, which has already closed this handle, so a second close
  // through the same variable has to be harmless.
  void TearDown() override { FITC_ModelClose(&report_model_); }

  static std::shared_ptr<const facefit::FaceModel>* model_;
  static std::string* model_path_;
  static std::vector<FitFrame>* frames_;
  FitcModelHandle report_model_ = nullptr;
};

std::shared_ptr<const facefit::FaceModel>* CompanionTest::model_ = nullptr;
std::string* CompanionTest::model_path_ = nullptr;
std::vector<FitFrame>* CompanionTest::frames_ = nullptr;

TEST_F(CompanionTest, BatchFitsAreTheSingleFramesFitsAndReports) {
  std::vector<FitFrame> single = *frames_;
  FitHandle handle = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&handle, model_path_->c_str()), FIT_OK);
  for (FitFrame& frame : single) {
    // The frame with the NaN returns FIT_OK as well: a refusal is recorded in the frame, not in
    // the status.
    ASSERT_EQ(FIT_SingleRGB(handle, &frame), FIT_OK);
  }
  FIT_EXP_Destroy(&handle);

  // Twice on the same model: the second batch runs on the fitter the first one made.
  for (int round = 0; round < 2; ++round) {
    std::vector<FitFrame> batch = *frames_;
    // Starts at -1, which is neither answer, so an entry the batch never wrote fails the
    // comparisons below.
    std::vector<int> accepted(kFrameCount, -1);
    std::vector<float> angles(3 * kFrameCount), rms(kFrameCount);
    ASSERT_EQ(FITC_FitFrames(report_model_, batch.data(), kFrameCount, accepted.data(),
                             angles.data(), rms.data()),
              FIT_OK);
    EXPECT_EQ(accepted[kRefusedFrame], 0);
    // Of the five frames one is refused for its NaN and the scaled orthographic one may be, which
    // leaves three that must fit.
    EXPECT_GE(std::count(accepted.begin(), accepted.end(), 1), 3);
    for (int i = 0; i < kFrameCount; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i) + ", round " + std::to_string(round));
      // Compares bytes rather than values, because the refused frame carries a NaN, which never
      // equals itself. Any difference in the record counts, in the inputs as well as the results.
      EXPECT_EQ(std::memcmp(&batch[i], &single[i], sizeof(FitFrame)), 0);
      // The report writes x and y for each of 117 landmarks; they are received here but not
      // compared.
      float single_angles[3], landmarks[2 * 117], single_rms = 0.0f;
      const int report =
          FITC_FitReport(report_model_, &single[i], single_angles, landmarks, &single_rms);
      const bool fitted = FIT_FrameWasFitted(&single[i]) != 0;
      EXPECT_EQ(accepted[i], fitted ? 1 : 0);
      if (!fitted) {
        // An unfitted frame looks different through the two calls: the report refuses it with a
        // status, while the batch returns FIT_OK and marks that frame's angles and rms with NaN.
        EXPECT_EQ(report, FIT_ERROR_BAD_ARGUMENT);
        EXPECT_TRUE(std::isnan(angles[3 * i]) && std::isnan(angles[3 * i + 2]) &&
                    std::isnan(rms[i]));
      } else {
        ASSERT_EQ(report, FIT_OK);
        EXPECT_EQ(std::memcmp(&angles[3 * i], single_angles, sizeof single_angles), 0);
        EXPECT_EQ(rms[i], single_rms);
      }
    }
  }
}

TEST_F(CompanionTest, BatchRefusesBadArgumentsWithoutWriting) {
  std::vector<FitFrame> batch = *frames_;
  // A value no fit would write, so the check after the three refused calls shows that the argument
  // was left alone.
  int accepted = 7;
  float angles[3] = {}, rms = 0.0f;
  EXPECT_EQ(FITC_FitFrames(nullptr, batch.data(), 1, &accepted, angles, &rms),
            FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_FitFrames(report_model_, batch.data(), -1, &accepted, angles, &rms),
            FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_FitFrames(report_model_, batch.data(), 1, nullptr, angles, &rms),
            FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(accepted, 7);
  EXPECT_EQ(std::memcmp(&batch[0], &(*frames_)[0], sizeof(FitFrame)), 0);
  // With a count of zero there is nothing to read or write, so null arrays are accepted.
  EXPECT_EQ(FITC_FitFrames(report_model_, nullptr, 0, nullptr, nullptr, nullptr), FIT_OK);
}

TEST_F(CompanionTest, PosedMeshIsTheFitInCameraSpace) {
  FitFrame frame = (*frames_)[0];
  std::vector<float> unused_angles(3), unused_rms(1);
  int accepted = 0;
  ASSERT_EQ(
      FITC_FitFrames(report_model_, &frame, 1, &accepted, unused_angles.data(), unused_rms.data()),
      FIT_OK);
  // Stops here on a refusal, since there would be no pose to compare the mesh with.
  ASSERT_EQ(accepted, 1);
  int vertex_count = 0, triangle_count = 0;
  ASSERT_EQ(FITC_ModelSize(report_model_, &vertex_count, &triangle_count), FIT_OK);
  const facefit::FaceModel& model = **model_;
  ASSERT_EQ(vertex_count, model.vertex_count());
  ASSERT_EQ(triangle_count, static_cast<int>(model.triangles.size()));
  std::vector<int> triangles(3 * static_cast<std::size_t>(triangle_count));
  ASSERT_EQ(FITC_ModelTriangles(report_model_, triangles.data()), FIT_OK);
  // The last corner of the last triangle is right only if the copy kept the order and reached the
  // end.
  EXPECT_EQ(triangles[3 * (triangle_count - 1) + 2], model.triangles.back()[2]);

  std::vector<float> camera_vertices(3 * static_cast<std::size_t>(vertex_count));
  std::vector<float> image_points(2 * static_cast<std::size_t>(vertex_count));
  ASSERT_EQ(FITC_PosedMesh(report_model_, &frame, camera_vertices.data(), image_points.data()),
            FIT_OK);
  // Rebuilds the expected mesh from the coefficients stored in the record, independently of the
  // companion's own calculation.
  const facefit::tools::FittedFace face = facefit::tools::fitted_face(frame);
  const Eigen::VectorXf mesh =
      facefit::tools::face_mesh(model, face.identity_coeffs, face.expression_coeffs);
  // A stride of 37 samples 11 of the 400 vertices, from 0 to 370, spread over the mesh.
  for (int vertex = 0; vertex < vertex_count; vertex += 37) {
    SCOPED_TRACE("vertex " + std::to_string(vertex));
    const Eigen::Vector3f camera_point =
        face.pose.topLeftCorner<3, 3>() * mesh.segment<3>(3 * vertex) + face.pose.block<3, 1>(0, 3);
    for (int axis = 0; axis < 3; ++axis) {
      // The tolerance grows with the coordinate, as float rounding does: about 0.00001 near zero
      // and 0.0005 at a depth of 50.
      EXPECT_NEAR(camera_vertices[3 * vertex + axis], camera_point[axis],
                  1e-5f * (1.0f + std::abs(camera_point[axis])));
    }
    const float u = frame.fx * camera_point.x() / camera_point.z() + frame.cx;
    const float v = frame.fy * camera_point.y() / camera_point.z() + frame.cy;
    // Image points are in pixels and allow a hundredth of one, since the division by depth and the
    // focal length enlarge the rounding.
    EXPECT_NEAR(image_points[2 * vertex], u, 1e-2f);
    EXPECT_NEAR(image_points[2 * vertex + 1], v, 1e-2f);
  }
}

// Reads a whole file in binary chunks. A file that cannot be opened gives an empty string, so
// callers have to check the size.
std::string file_bytes(const std::string& path) {
  std::string bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  char chunk[4096];
  std::size_t got = 0;
  while (file != nullptr && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    bytes.append(chunk, got);
  }
  if (file != nullptr) {
    std::fclose(file);
  }
  return bytes;
}

// The route of a model held in memory: copied in pieces, read by the library and the companion
// from the copy's path, then closed; the fits and reports are those of the file itself.
TEST_F(CompanionTest, AModelCopyFitsAsTheFileItWasMadeFrom) {
  const std::string bytes = file_bytes(*model_path_);
  // The copy is sent as 1000 bytes and the rest; with a shorter file, bytes.size() - 1000 would
  // wrap round to a huge unsigned length.
  ASSERT_GT(bytes.size(), 1000u);
  FitcModelCopyHandle copy = nullptr;
  ASSERT_EQ(FITC_ModelCopyCreate(&copy, ::testing::TempDir().c_str()), FIT_OK);
  ASSERT_EQ(FITC_ModelCopyAppend(copy, bytes.data(), 1000), FIT_OK);
  ASSERT_EQ(FITC_ModelCopyAppend(copy, bytes.data() + 1000, bytes.size() - 1000), FIT_OK);
  std::size_t length = 0;
  // Asks for the length first: without a buffer the call reports an error but still sets length.
  // That length leaves out the terminating NUL, hence the extra character in the string below.
  ASSERT_EQ(FITC_ModelCopyPath(copy, nullptr, 0, &length), FIT_ERROR_BAD_ARGUMENT);
  std::string path(length + 1, '\0');
  ASSERT_EQ(FITC_ModelCopyPath(copy, &path[0], path.size(), &length), FIT_OK);
  // Drops the NUL, which would otherwise count as part of the std::string.
  path.resize(length);
  FitHandle from_copy = nullptr;
  FitcModelHandle model_from_copy = nullptr;
  // Both handles must be opened before the copy is closed, because the path stops working at that
  // point. The fits further down show that neither handle needs the path afterwards.
  ASSERT_EQ(FIT_EXP_Create(&from_copy, path.c_str()), FIT_OK);
  ASSERT_EQ(FITC_ModelOpen(&model_from_copy, path.c_str()), FIT_OK);
  ASSERT_EQ(FITC_ModelCopyClose(&copy), FIT_OK);
  EXPECT_EQ(copy, nullptr);
  FitHandle after_close = nullptr;
  EXPECT_EQ(FIT_EXP_Create(&after_close, path.c_str()), FIT_ERROR_CANNOT_OPEN);  // nothing left

  FitHandle from_file = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&from_file, model_path_->c_str()), FIT_OK);
  FitFrame fitted_from_copy = (*frames_)[0], fitted_from_file = (*frames_)[0];
  ASSERT_EQ(FIT_SingleRGB(from_copy, &fitted_from_copy), FIT_OK);
  ASSERT_EQ(FIT_SingleRGB(from_file, &fitted_from_file), FIT_OK);
  // Without this, two identical refusals would pass the byte comparison that follows.
  ASSERT_TRUE(FIT_FrameWasFitted(&fitted_from_file));
  EXPECT_EQ(std::memcmp(&fitted_from_copy, &fitted_from_file, sizeof(FitFrame)), 0);
  float angles[2][3], landmarks[2][2 * 117], rms[2];
  // Both reports read the same fitted record, so a difference can come only from the two model
  // handles.
  ASSERT_EQ(FITC_FitReport(model_from_copy, &fitted_from_file, angles[0], landmarks[0], &rms[0]),
            FIT_OK);
  ASSERT_EQ(FITC_FitReport(report_model_, &fitted_from_file, angles[1], landmarks[1], &rms[1]),
            FIT_OK);
  EXPECT_EQ(std::memcmp(angles[0], angles[1], sizeof angles[0]), 0);
  EXPECT_EQ(std::memcmp(landmarks[0], landmarks[1], sizeof landmarks[0]), 0);
  EXPECT_EQ(rms[0], rms[1]);
  FIT_EXP_Destroy(&from_copy);
  FIT_EXP_Destroy(&from_file);
  FITC_ModelClose(&model_from_copy);
}

TEST_F(CompanionTest, ModelCopiesRefuseNullArguments) {
  FitcModelCopyHandle copy = nullptr;
  EXPECT_EQ(FITC_ModelCopyCreate(nullptr, "/tmp"), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ModelCopyCreate(&copy, nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(copy, nullptr);
  // A valid copy, so that each refusal below can be put down to its one null argument.
  ASSERT_EQ(FITC_ModelCopyCreate(&copy, ::testing::TempDir().c_str()), FIT_OK);
  std::size_t length = 0;
  EXPECT_EQ(FITC_ModelCopyAppend(nullptr, "x", 1), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ModelCopyAppend(copy, nullptr, 1), FIT_ERROR_BAD_ARGUMENT);
  // Null data is accepted when the length is zero, just as the batch accepts null arrays for no
  // frames.
  EXPECT_EQ(FITC_ModelCopyAppend(copy, nullptr, 0), FIT_OK);
  EXPECT_EQ(FITC_ModelCopyPath(nullptr, nullptr, 0, &length), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ModelCopyPath(copy, nullptr, 0, nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ModelCopyClose(nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ModelCopyClose(&copy), FIT_OK);
  EXPECT_EQ(FITC_ModelCopyClose(&copy), FIT_OK);  // a NULL copy is closed already
}

TEST_F(CompanionTest, ModelInspectionIsTheLibrarysVerdict) {
  struct Case {
    const char* name;
    void (*change)(facefit::FaceModel&);
    int status;
    int usable;
    const char* problem;
  };
  // The status is FIT_OK even for the unusable models: it says that the file could be inspected,
  // while usable and problem carry the verdict. The lambdas capture nothing, which lets them
  // convert to the plain function pointer in Case.
  const Case cases[] = {
      {"usable", [](facefit::FaceModel&) {}, FIT_OK, 1, ""},
      {"NaN in the mean shape",
       [](facefit::FaceModel& model) { model.mean_shape[10] = std::nanf(""); }, FIT_OK, 0,
       "the mean shape holds a value that is not finite"},
      {"36 contour lists", [](facefit::FaceModel& model) { model.contour_candidates.pop_back(); },
       FIT_OK, 0, "contour candidate lists: 36, needs 37"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case changes a copy of its own, so the shared model stays intact and defects do not add
    // up.
    facefit::FaceModel model = **model_;
    c.change(model);
    const std::string path = temporary_path("inspected.bin");
    facefit::tools::write_face_model(path, model);
    int usable = -1;
    // Filled beforehand so that the empty reason expected for the usable model proves the call
    // wrote to the buffer.
    char problem[128] = "unchanged";
    EXPECT_EQ(FITC_ModelInspect(path.c_str(), &usable, problem, sizeof problem), c.status);
    EXPECT_EQ(usable, c.usable);
    EXPECT_STREQ(problem, c.problem);
    FitHandle handle = nullptr;
    // Inspection and creation have to agree in both directions: a handle is made exactly when the
    // model was called usable.
    EXPECT_EQ(FIT_EXP_Create(&handle, path.c_str()) == FIT_OK, c.usable == 1);
    FIT_EXP_Destroy(&handle);
    std::remove(path.c_str());
  }
  int usable = -1;
  char problem[16];
  // A path that cannot be opened and a file that opens but holds no model get different statuses;
  // the five-byte file below is the second kind.
  EXPECT_EQ(FITC_ModelInspect("/nonexistent/model.bin", &usable, problem, sizeof problem),
            FIT_ERROR_CANNOT_OPEN);
  // A long reason is cut to the buffer, NUL-terminated.
  const std::string path = temporary_path("short.bin");
  std::FILE* file = std::fopen(path.c_str(), "wb");
  std::fputs("short", file);
  std::fclose(file);
  EXPECT_EQ(FITC_ModelInspect(path.c_str(), &usable, problem, sizeof problem),
            FIT_ERROR_INVALID_MODEL);
  // A length of 15 in a buffer of 16 means that the text fills it and the last byte is the NUL.
  EXPECT_EQ(std::strlen(problem), sizeof problem - 1);
  std::remove(path.c_str());
}

// The tracker handle is the tracking fitter behind a C call: the same answers frame by frame,
// a frame it cannot fit answered as FIT_SingleRGB answers it, a reset starting a new track, and
// the model handle free to go once the tracker is made.
TEST_F(CompanionTest, TrackerIsTheTrackingFitter) {
  facefit::tools::TalkingHeadSettings head;
  head.identity_seed = 2;
  std::vector<FitFrame> frames;
  for (int frame = 0; frame < 8; ++frame) {
    frames.push_back(facefit::tools::synthesise_frame(
        *model_, facefit::tools::talking_head_truth(**model_, head, frame / 30.0)));
  }
  // The x coordinate of point 50. Frame 4 lies in the middle of the first track, so frame 5 can
  // show how tracking goes on after a refusal.
  frames[4].points[2 * 50] = std::nanf("");
  FitcTrackerHandle tracker = nullptr;
  ASSERT_EQ(FITC_TrackerCreate(&tracker, report_model_), FIT_OK);
  // Closed before the first fit, so every fit below runs without the handle the tracker was made
  // from.
  FITC_ModelClose(&report_model_);
  facefit::tools::TrackingFitter expected(*model_);
  for (std::size_t frame = 0; frame < frames.size(); ++frame) {
    // Both trackers are reset before the same frame; otherwise their histories, and with them
    // their answers, would part.
    if (frame == 6) {
      ASSERT_EQ(FITC_TrackerReset(tracker), FIT_OK);
      expected.reset();
    }
    // The C call fits in place, so it gets a copy, and the expected tracker below still sees the
    // untouched frame.
    FitFrame record = frames[frame];
    // No field may legitimately stay at -1, so one that the call leaves unset fails a comparison.
    FitcTrackStep step{-1, -1, -1, -1, -1};
    ASSERT_EQ(FITC_TrackerFit(tracker, &record, &step), FIT_OK);
    const facefit::tools::TrackedFit tracked = expected.fit(frames[frame]);
    EXPECT_EQ(std::memcmp(&record, &tracked.fitted, sizeof record), 0) << "frame " << frame;
    EXPECT_EQ(step.fitted, frame == 4 ? 0 : 1) << "frame " << frame;
    // Only the first frame and the reset start a track. Frame 5 expects 0, so the refused frame 4
    // does not end the track it belongs to.
    EXPECT_EQ(step.track_started, frame == 0 || frame == 6 ? 1 : 0) << "frame " << frame;
    EXPECT_EQ(step.pose_from_previous, tracked.pose_from_previous ? 1 : 0) << "frame " << frame;
    EXPECT_EQ(step.identity_samples, tracked.identity_samples) << "frame " << frame;
    EXPECT_EQ(step.identity_held, tracked.identity_held ? 1 : 0) << "frame " << frame;
  }
  EXPECT_EQ(FIT_FrameWasFitted(&frames[4]), 1);  // the input was not touched
  // This copy reads as fitted before the call, as the line above shows for its source, so the 0
  // expected afterwards means that a refusal clears the earlier result.
  FitFrame refused = frames[4];
  // The step record is optional: null is accepted here, unlike a null tracker or frame.
  ASSERT_EQ(FITC_TrackerFit(tracker, &refused, nullptr), FIT_OK);
  EXPECT_EQ(FIT_FrameWasFitted(&refused), 0);
  EXPECT_EQ(FITC_TrackerFit(nullptr, &refused, nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_TrackerFit(tracker, nullptr, nullptr), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_TrackerCreate(&tracker, nullptr), FIT_ERROR_BAD_ARGUMENT);
  ASSERT_EQ(FITC_TrackerDestroy(&tracker), FIT_OK);
  EXPECT_EQ(tracker, nullptr);
  EXPECT_EQ(FITC_TrackerDestroy(&tracker), FIT_OK);
}

// The names a model file carries after its last block, one per column, through the one reader;
// a file that names none gets expression_<j>, a file with damaged names is refused.
TEST_F(CompanionTest, ExpressionNamesAreTheFilesOwn) {
  facefit::tools::ModelFileOptions options;
  options.expression_names = facefit::tools::synthetic_expression_names();
  const std::string named = temporary_path("named.bin");
  facefit::tools::write_face_model(named, **model_, options);
  FitcModelHandle model = nullptr;
  ASSERT_EQ(FITC_ModelOpen(&model, named.c_str()), FIT_OK);
  char name[64];
  ASSERT_EQ(FITC_ExpressionName(model, 11, name, sizeof name), FIT_OK);
  EXPECT_STREQ(name, "jaw_open");
  EXPECT_EQ(FITC_ExpressionName(model, 11, name, 8), FIT_ERROR_BAD_ARGUMENT);  // "jaw_open" + NUL
  // The 48 columns are numbered 0 to 47, so 48 is the first index past the end.
  EXPECT_EQ(FITC_ExpressionName(model, 48, name, sizeof name), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ExpressionName(model, -1, name, sizeof name), FIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(FITC_ExpressionName(nullptr, 0, name, sizeof name), FIT_ERROR_BAD_ARGUMENT);
  FITC_ModelClose(&model);

  ASSERT_EQ(FITC_ModelOpen(&model, model_path_->c_str()), FIT_OK);
  ASSERT_EQ(FITC_ExpressionName(model, 47, name, sizeof name), FIT_OK);
  EXPECT_STREQ(name, "expression_47");
  FITC_ModelClose(&model);

  // The names' count, the int32 after the 8-byte tag at the end of the model, says 47.
  std::vector<std::uint8_t> bytes = facefit::tools::encode_face_model(**model_, options);
  // Encoded without names, the model ends where the names block would begin, so its size gives the
  // offset of that block.
  const std::vector<std::uint8_t> plain = facefit::tools::encode_face_model(**model_);
  // Changing one byte is enough: the count is little-endian, so its low byte comes first and turns
  // 48 into 47, one short of the model's columns.
  bytes[plain.size() + 8] = 47;
  const std::string damaged = temporary_path("damaged.bin");
  std::FILE* file = std::fopen(damaged.c_str(), "wb");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  // The handle was closed above, and a refused open must leave it null rather than pointing to a
  // half-read model.
  EXPECT_EQ(FITC_ModelOpen(&model, damaged.c_str()), FIT_ERROR_INVALID_MODEL);
  EXPECT_EQ(model, nullptr);
  std::remove(named.c_str());
  std::remove(damaged.c_str());
}

}  // namespace
