/*
 * Holds the landmark layout in code, its documented table and the synthetic frames to one another.
 * The first test rebuilds the table from the feature and construction lists and compares it with
 * the Markdown text. The second checks that those lists cover the landmarks without gaps or
 * repeats. The third runs layout_violations on synthesised faces, intact and with deliberate
 * mistakes.
 */
#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "landmarks/frame_point_features.h"
#include "landmarks/ibug68_constructions.h"
#include "support/layout_mistakes.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit::tools {
namespace {

// The layout table of docs/landmarks.md, one line per frame point, as the code describes it.
std::string table_row(int point) {
  // A frame point with a negative landmark keeps the dashes; "- | -" fills two columns, so such a
  // row has as many cells as the others.
  const FramePointFeature& feature = frame_point_features()[point];
  std::string rule = "- | -";
  std::string landmark = "-";
  if (feature.landmark >= 0) {
    landmark = std::to_string(feature.landmark);
    const LandmarkConstruction& construction = ibug68_constructions()[feature.landmark];
    rule = construction.rule + " | " + construction_formula(construction);
  }
  return "| " + std::to_string(point) + " | " + feature_name(feature.feature) + " | " +
         feature.description + " | " + landmark + " | " + rule + " |";
}

std::vector<std::string> documented_rows() {
  // If the file cannot be opened the loop reads nothing and the result is empty, which makes the
  // table comparison fail rather than pass unnoticed.
  std::ifstream in(std::string(FACEFIT_DOCS_DIR) + "/landmarks.md");
  std::vector<std::string> rows;
  std::string line;
  while (std::getline(in, line)) {
    // Table rows that start with a frame point number.
    if (line.size() > 2 && line[0] == '|' && std::isdigit(static_cast<unsigned char>(line[2]))) {
      rows.push_back(line);
    }
  }
  return rows;
}

TEST(LandmarkLayout, DocumentedTableIsTheCodesTable) {
  const std::vector<std::string> rows = documented_rows();
  std::string expected;
  for (int point = 0; point < kFramePointCount; ++point) {
    expected += table_row(point) + "\n";
  }
  std::string documented;
  for (const std::string& row : rows) {
    documented += row + "\n";
  }
  EXPECT_EQ(documented, expected) << "docs/landmarks.md's table should read:\n" << expected;
}

TEST(LandmarkLayout, EveryLandmarkHasOneFramePointAndOneRule) {
  std::vector<int> seen;
  for (const FramePointFeature& feature : frame_point_features()) {
    if (feature.landmark >= 0) {
      seen.push_back(feature.landmark);
      EXPECT_FALSE(feature.description.empty());
    }
  }
  // Once sorted, entry i must equal i, which rules out both gaps and duplicates. The size is
  // asserted first because the loop indexes up to kLandmarkCount.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLandmarkCount));
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    EXPECT_EQ(seen[landmark], landmark);
    // Weights that sum to 1, such as 0.5 and 0.5 for a midpoint, make a landmark move along when
    // its source points are all shifted equally.
    double weight = 0.0;
    for (const IbugTerm& term : ibug68_constructions()[landmark].terms) {
      EXPECT_TRUE(term.point >= 1 && term.point <= kIbugPointCount) << landmark;
      weight += term.weight;
    }
    EXPECT_NEAR(weight, 1.0, 1e-12) << "landmark " << landmark << "'s weights";
  }
}

// A frontal synthetic face in the layout passes; each mistake made on its frame is caught.
TEST(LandmarkLayout, SyntheticFramesFollowTheLayoutAndMistakesAreCaught) {
  const auto model = std::make_shared<const FaceModel>(make_synthetic_face_model({2000, 3, false}));
  for (const double yaw : {-30.0, 0.0, 30.0}) {
    SCOPED_TRACE("yaw " + std::to_string(yaw));
    const GroundTruth truth = neutral_ground_truth(*model, {yaw, 0.0, 0.0, {0.0, 0.0, 60.0}},
                                                   {1000.0f, 1000.0f, 640.0f, 360.0f}, 1280, 720);
    FitFrame frame = synthesise_frame(model, truth);
    const auto violations = layout_violations(landmarks_read_from_frame_points(frame.points), 1.0);
    // The message is evaluated only when the expectation fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(violations.empty()) << violations.front();
    for (const testing::LayoutMistake& mistake : testing::layout_mistakes()) {
      // Each mistake starts from a fresh copy, so one cannot hide or add to another.
      FitFrame wrong = frame;
      mistake.apply(wrong.points);
      EXPECT_FALSE(layout_violations(landmarks_read_from_frame_points(wrong.points), 1.0).empty())
          << mistake.name << " passed";
    }
  }
}

}  // namespace
}  // namespace facefit::tools
