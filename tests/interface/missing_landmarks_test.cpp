// Points the fit leaves out: one reported at exactly (0, 0), or one far outside the face (a
// detector's "not found" at (1, 1) or (-1, -1)). The frame is fitted without them, exactly as if
// the detector had said so, and a frame that lacks too many is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "facefit.h"
#include "interface/missing_landmarks.h"
#include "model/expression_fitter.h"
#include "report/fit_report.h"
#include "support/landmark_scene.h"
#include "support/test_models.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

void place(FitFrame& frame, int landmark, float x, float y) {
  const int point = frame_point_of_landmark(landmark);
  frame.points[2 * point] = x;
  frame.points[2 * point + 1] = y;
}

Eigen::Vector2f point_of(const FitFrame& frame, int landmark) {
  const int point = frame_point_of_landmark(landmark);
  return {frame.points[2 * point], frame.points[2 * point + 1]};
}

bool same_outputs(const FitFrame& a, const FitFrame& b) {
  return std::memcmp(a.pose, b.pose, sizeof a.pose) == 0 &&
         std::memcmp(a.identity_coeffs, b.identity_coeffs, sizeof a.identity_coeffs) == 0 &&
         std::memcmp(a.expression_coeffs, b.expression_coeffs, sizeof a.expression_coeffs) == 0;
}

// The face's core box computed here on its own: the 6th smallest to the 6th largest x and y of
// the points.
struct Box {
  Eigen::Vector2f low;
  Eigen::Vector2f high;
};
Box core_box_of(const FitFrame& frame) {
  Box box;
  for (int axis = 0; axis < 2; ++axis) {
    std::vector<float> values;
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      values.push_back(point_of(frame, landmark)[axis]);
    }
    std::sort(values.begin(), values.end());
    box.low[axis] = values[5];
    box.high[axis] = values[values.size() - 6];
  }
  return box;
}

class MissingLandmarksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model = new std::shared_ptr<const FaceModel>(
        std::make_shared<FaceModel>(tools::make_synthetic_face_model({800, 2, false})));
    model_file = new testing::TemporaryFile(tools::encode_face_model(**model));
  }
  static void TearDownTestSuite() {
    delete model_file;
    delete model;
  }
  void SetUp() override {
    ASSERT_EQ(FIT_EXP_Create(&handle, model_file->path().c_str()), FIT_OK);
    truth = tools::random_ground_truth(**model, 6);
    frame = tools::synthesise_frame(*model, truth, {0.5, 6});
  }
  void TearDown() override { FIT_EXP_Destroy(&handle); }

  FitFrame fit(FitFrame input) {
    EXPECT_EQ(FIT_SingleRGB(handle, &input), FIT_OK);
    return input;
  }

  // The landmarks the intake leaves out of a frame.
  static std::set<int> missing_in(const FitFrame& input) {
    ExpressionFitter fitter(*model);
    fitter.take_landmarks(input.points);
    std::set<int> missing;
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      if (fitter.landmark_confidence()[landmark] == 0.0f) {
        missing.insert(landmark);
      }
    }
    return missing;
  }

  static std::shared_ptr<const FaceModel>* model;
  static testing::TemporaryFile* model_file;
  FitHandle handle = nullptr;
  tools::GroundTruth truth;
  FitFrame frame{};
};

std::shared_ptr<const FaceModel>* MissingLandmarksTest::model = nullptr;
testing::TemporaryFile* MissingLandmarksTest::model_file = nullptr;

struct MissingCase {
  const char* name;
  std::function<void(FitFrame&)> report;
  std::set<int> missing;
};

TEST_F(MissingLandmarksTest, WhichPointsAreLeftOut) {
  const Box core = core_box_of(frame);
  const float side = (core.high - core.low).maxCoeff();
  // The frame's face is in the middle of a 1280 x 720 image, far enough from its corner for a
  // point there to be out of reach.
  ASSERT_GT(core.low.minCoeff(), kFarOutsideReach * side);
  const auto right_of_the_core = [&](float reach) {
    return [&core, side, reach](FitFrame& f) {
      place(f, 85, core.high.x() + reach * side, 0.5f * (core.low.y() + core.high.y()));
    };
  };
  const MissingCase cases[] = {
      {"nothing", [](FitFrame&) {}, {}},
      {"origin", [](FitFrame& f) { place(f, 60, 0.0f, 0.0f); }, {60}},
      {"origin_with_signed_zeros", [](FitFrame& f) { place(f, 60, -0.0f, 0.0f); }, {60}},
      {"near_the_corner", [](FitFrame& f) { place(f, 7, 1.0f, 1.0f); }, {7}},
      {"just_off_the_corner", [](FitFrame& f) { place(f, 7, 0.001f, 0.001f); }, {7}},
      {"minus_one", [](FitFrame& f) { place(f, 100, -1.0f, -1.0f); }, {100}},
      {"beyond_the_int32_range", [](FitFrame& f) { place(f, 0, point_of(f, 0).x(), 3e9f); }, {0}},
      {"not_a_number", [](FitFrame& f) { place(f, 40, kNaN, 300.0f); }, {40}},
      {"five_at_one_place",
       [](FitFrame& f) {
         for (const int landmark : {3, 30, 50, 90, 116}) {
           place(f, landmark, -1.0f, -1.0f);
         }
       },
       {3, 30, 50, 90, 116}},
      {"just_within_reach", right_of_the_core(0.98f * kFarOutsideReach), {}},
      {"just_beyond_reach", right_of_the_core(1.02f * kFarOutsideReach), {85}},
  };
  for (const MissingCase& c : cases) {
    FitFrame reported = frame;
    c.report(reported);
    EXPECT_EQ(missing_in(reported), c.missing) << c.name;
  }
}

// The (0, 0) rule needs both coordinates: a face at the image's left or upper edge has points
// with x = 0 or y = 0, and they are points like any other. (The fit of the moved scene is not
// the same bits: the face box is clipped at the upper edge, and the points round differently.)
TEST_F(MissingLandmarksTest, ALandmarkWithXOrYZeroButNotBothIsUsed) {
  const FitFrame reference = fit(frame);
  ASSERT_TRUE(FIT_FrameWasFitted(&reference));
  for (const int axis : {0, 1}) {
    // The same scene moved with its principal point until its first landmark lies on the edge.
    FitFrame moved = frame;
    const float offset = point_of(frame, 0)[axis];
    for (int point = 0; point < kFramePointCount; ++point) {
      moved.points[2 * point + axis] -= offset;
    }
    (axis == 0 ? moved.cx : moved.cy) -= offset;
    ASSERT_EQ(point_of(moved, 0)[axis], 0.0f);
    ASSERT_NE(point_of(moved, 0)[1 - axis], 0.0f);

    EXPECT_EQ(missing_in(moved), std::set<int>{}) << "axis " << axis;
    const FitFrame fitted = fit(moved);
    ASSERT_TRUE(FIT_FrameWasFitted(&fitted)) << "axis " << axis;
    EXPECT_LT(testing::rotation_error_degrees(Eigen::Map<const PoseMatrix>(fitted.pose),
                                              Eigen::Map<const PoseMatrix>(reference.pose)),
              2.0)
        << "axis " << axis;
  }
}

// A point reported far off is fitted exactly as one the detector said it did not find: every
// stage multiplies its residual by a confidence of 0, and EPnP, the face size and the acceptance
// check leave it out. The rest of the face comes back as from the whole frame.
TEST_F(MissingLandmarksTest, FramesWithMissingPointsFitWithoutThem) {
  const FitFrame whole = fit(frame);
  ASSERT_TRUE(FIT_FrameWasFitted(&whole));
  struct Case {
    const char* name;
    std::vector<int> landmarks;
    Eigen::Vector2f reported_at;
  };
  std::vector<int> most;  // as many as a frame may lack, all over the face
  for (int k = 0; k < kMaxMissingLandmarks; ++k) {
    most.push_back((5 + 4 * k) % kLandmarkCount);
  }
  const Case cases[] = {
      {"outline_point_at_the_origin", {12}, {0.0f, 0.0f}},
      {"eye_point_near_the_corner", {60}, {1.0f, 1.0f}},
      {"mouth_point_at_minus_one", {100}, {-1.0f, -1.0f}},
      {"five_points_at_minus_one", {3, 30, 50, 90, 116}, {-1.0f, -1.0f}},
      {"as_many_as_may_be_missing", most, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    FitFrame reported = frame;
    std::vector<float> confidence(kFramePointCount, 1.0f);
    for (const int landmark : c.landmarks) {
      place(reported, landmark, c.reported_at.x(), c.reported_at.y());
      confidence[static_cast<std::size_t>(frame_point_of_landmark(landmark))] = 0.0f;
    }
    const FitFrame fitted = fit(reported);
    ASSERT_TRUE(FIT_FrameWasFitted(&fitted)) << c.name;
    EXPECT_LT(testing::rotation_error_degrees(Eigen::Map<const PoseMatrix>(fitted.pose),
                                              Eigen::Map<const PoseMatrix>(whole.pose)),
              2.0)
        << c.name;

    // The same frame with the points where they belong, but marked as not found.
    ExpressionFitter fitter(*model);
    ASSERT_EQ(fitter.fit_frame(frame.points, tools::frame_camera(frame), confidence.data()),
              FitOutcome::accepted)
        << c.name;
    FitFrame told = frame;
    std::copy_n(fitter.pose().data(), 16, told.pose);
    std::copy_n(fitter.identity_coeffs().data(), 100, told.identity_coeffs);
    std::copy_n(fitter.expression_coeffs().data(), 48, told.expression_coeffs);
    EXPECT_TRUE(same_outputs(fitted, told)) << c.name;
  }
}

TEST_F(MissingLandmarksTest, AFrameLackingTooManyPointsIsRefused) {
  FitFrame lacking = frame;
  for (int k = 0; k <= kMaxMissingLandmarks; ++k) {
    place(lacking, (5 + 4 * k) % kLandmarkCount, 0.0f, 0.0f);
  }
  const FitFrame answered = fit(lacking);
  EXPECT_FALSE(FIT_FrameWasFitted(&answered));
}

// A detector's own confidence passes through to the fit; values outside [0, 1] are not
// confidences and refuse the frame.
TEST_F(MissingLandmarksTest, TheDetectorsConfidenceIsTakenAsGiven) {
  std::vector<float> confidence(kFramePointCount, 1.0f);
  confidence[70] = 0.5f;
  confidence[20] = 0.0f;
  ExpressionFitter fitter(*model);
  fitter.take_landmarks(frame.points, confidence.data());
  EXPECT_EQ(fitter.landmark_confidence()[70], 0.5f);
  EXPECT_EQ(fitter.landmark_confidence()[20], 0.0f);
  EXPECT_EQ(fitter.landmark_confidence()[21], 1.0f);
  EXPECT_EQ(fitter.fit_frame(frame.points, tools::frame_camera(frame), confidence.data()),
            FitOutcome::accepted);

  for (const float invalid : {-0.1f, 1.5f, kNaN}) {
    confidence[70] = invalid;
    EXPECT_EQ(fitter.fit_frame(frame.points, tools::frame_camera(frame), confidence.data()),
              FitOutcome::rejected)
        << invalid;
  }
}

}  // namespace
}  // namespace facefit
