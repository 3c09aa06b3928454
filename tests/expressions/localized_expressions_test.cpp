#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eos_import/eos_symmetry_file.h"
#include "eos_import/sfm_fixture.h"
#include "expressions/localized_expressions.h"
#include "expressions/mesh_symmetry.h"
#include "landmarks/mesh_landmarks.h"
#include "model/landmark_layout.h"
#include "report/fit_report.h"
#include "synthesis/ground_truth.h"

namespace facefit::testing {
namespace {

const tools::VertexMirror& sfm_mirror() {
  static const tools::VertexMirror mirror = tools::extend_mirror_to_mesh(
      tools::eos::read_vertex_symmetry(sfm_file("sfm_reference_symmetry.txt"),
                                       sfm_model()->vertex_count()),
      sfm_model()->triangles, sfm_model()->vertex_count());
  return mirror;
}

int column_of(const std::string& name) {
  const std::vector<std::string>& names = imported_sfm().expression_names;
  const auto found = std::find(names.begin(), names.end(), name);
  EXPECT_NE(found, names.end()) << name;
  return static_cast<int>(found - names.begin());
}

// The landmarks by feature, as a detector sees them: the subject's right side first. The mouth
// corners (outer and inner) are regions of their own, so a one-sided motion of the mouth shows.
enum Region {
  right_brow,
  left_brow,
  right_eye,
  left_eye,
  nose,
  mouth,
  right_mouth_corner,
  left_mouth_corner,
  right_jaw,
  left_jaw
};
constexpr int kRegionCount = 10;
const char* const kRegionNames[kRegionCount] = {
    "right brow", "left brow",          "right eye",         "left eye",  "nose",
    "mouth",      "right mouth corner", "left mouth corner", "right jaw", "left jaw"};

Region region_of(int landmark) {
  if (landmark == 93 || landmark == 105)
    return right_mouth_corner;
  if (landmark == 99 || landmark == 109)
    return left_mouth_corner;
  if (kRightContourLandmarks.contains(landmark))
    return right_jaw;
  if (kLeftContourLandmarks.contains(landmark))
    return left_jaw;
  if (landmark == kPupilLandmarks.first)
    return right_eye;
  if (landmark == kPupilLandmarks.last)
    return left_eye;
  if (kBrowLandmarks.contains(landmark))
    return landmark < 47 ? right_brow : left_brow;
  if (kEyeLandmarks.contains(landmark))
    return landmark < 69 ? right_eye : left_eye;
  if (kMouthLandmarks.contains(landmark))
    return mouth;
  return nose;  // the nose ridge and base, and the sides of the bridge
}

// How far each landmark moves in a frontal view when the expression goes from 0 to 1, in
// millimetres at the face (the outline chosen on each mesh by the fit's own contour rule).
std::array<double, kLandmarkCount> landmark_motion(int expression) {
  const FaceModel& model = *sfm_model();
  tools::HeadPose frontal;
  frontal.translation = {0.0, 0.0, 600.0};
  const CameraIntrinsics camera{1000.0f, 1000.0f, 320.0f, 320.0f};
  tools::GroundTruth truth = tools::neutral_ground_truth(model, frontal, camera, 640, 640);
  FitFrame frame{};
  frame.fx = frame.fy = 1000.0f;
  frame.cx = frame.cy = 320.0f;
  const tools::LandmarkReprojection before =
      tools::reproject_landmarks(sfm_model(), frame, truth.pose, tools::true_mesh(model, truth));
  truth.expression_coeffs[expression] = 1.0f;
  const tools::LandmarkReprojection after =
      tools::reproject_landmarks(sfm_model(), frame, truth.pose, tools::true_mesh(model, truth));
  const double millimetres_per_px = 600.0 / 1000.0;
  std::array<double, kLandmarkCount> motion{};
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    motion[landmark] =
        (after.projected_px[landmark] - before.projected_px[landmark]).cast<double>().norm() *
        millimetres_per_px;
  }
  return motion;
}

// The largest move of a landmark of each region.
std::array<double, kRegionCount> region_motion(int expression) {
  const std::array<double, kLandmarkCount> moved = landmark_motion(expression);
  std::array<double, kRegionCount> motion{};
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    double& region = motion[region_of(landmark)];
    region = std::max(region, moved[landmark]);
  }
  return motion;
}

// Each expression moves its own part of the face and leaves the rest still: in a frontal view no
// landmark outside its regions moves by 0.3 mm, and its first region moves by at least the given
// amount. The outline moves with the mouth and the jaw, and with the eyes and brows where the
// highest outline landmarks, at the eye corners' height, take the lids' and brows' ends as the
// face's silhouette.
TEST(LocalizedExpressions, EachMovesOnlyItsRegion) {
  struct Case {
    const char* name;
    std::set<Region> regions;  // the regions it may move
    Region main;
    double least_mm;
  };
  const Region left_corner = left_mouth_corner;
  const Region right_corner = right_mouth_corner;
  const std::vector<Case> cases = {
      {"browDownLeft", {left_brow, nose}, left_brow, 6.0},
      {"browInnerUpLeft", {left_brow, nose}, left_brow, 8.0},
      {"browOuterUpLeft", {left_brow, left_jaw}, left_brow, 8.0},
      {"browOuterDownLeft", {left_brow, left_jaw}, left_brow, 5.0},
      {"eyeBlinkLeft", {left_eye, left_jaw}, left_eye, 6.0},
      {"eyeWideLeft", {left_eye, left_jaw}, left_eye, 3.0},
      {"eyeSquintLeft", {left_eye, left_jaw}, left_eye, 3.0},
      {"cheekSquintLeft", {left_eye, left_jaw}, left_eye, 1.5},
      {"noseSneerLeft", {nose, left_jaw}, nose, 3.0},
      {"noseFlare", {nose, left_jaw, right_jaw}, nose, 2.0},
      {"cheekPuff", {left_jaw, right_jaw, mouth, left_corner, right_corner}, left_jaw, 3.0},
      {"jawOpen", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 30.0},
      {"jawForward", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 0.0},
      {"jawLeft", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 8.0},
      {"lipsApart", {mouth, left_jaw, right_jaw}, mouth, 2.5},
      {"mouthClose", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 30.0},
      {"mouthSmileLeft", {left_corner, mouth, left_jaw, nose}, left_corner, 10.0},
      {"mouthFrownLeft", {left_corner, mouth, left_jaw}, left_corner, 5.0},
      {"mouthDimpleLeft", {left_corner, mouth, left_jaw}, left_corner, 1.5},
      {"mouthStretchLeft", {left_corner, mouth, left_jaw, nose}, left_corner, 8.0},
      {"mouthPressLeft", {mouth, left_corner, left_jaw}, mouth, 2.0},
      {"mouthUpperUpLeft", {mouth, left_corner, left_jaw}, mouth, 5.0},
      {"mouthLowerDownLeft", {mouth, left_corner, left_jaw}, mouth, 5.0},
      {"mouthLeft", {mouth, left_corner, right_corner, nose, left_jaw, right_jaw}, mouth, 8.0},
      {"mouthPucker", {mouth, left_corner, right_corner, left_jaw, right_jaw}, left_corner, 7.0},
      {"mouthFunnel", {mouth, left_corner, right_corner, left_jaw, right_jaw}, left_corner, 4.0},
      {"mouthRollUpper", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 4.0},
      {"mouthRollLower", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 4.0},
      {"mouthShrugUpper", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 3.0},
      {"mouthShrugLower", {mouth, left_corner, right_corner, left_jaw, right_jaw}, mouth, 3.0},
  };
  for (const Case& c : cases) {
    const std::array<double, kRegionCount> motion = region_motion(column_of(c.name));
    std::string table;
    for (int region = 0; region < kRegionCount; ++region) {
      char entry[64];
      std::snprintf(entry, sizeof entry, " %s %.2f", kRegionNames[region], motion[region]);
      table += entry;
    }
    EXPECT_GE(motion[c.main], c.least_mm) << c.name << ":" << table;
    for (int region = 0; region < kRegionCount; ++region) {
      if (c.regions.count(static_cast<Region>(region)) == 0) {
        EXPECT_LT(motion[region], 0.3)
            << c.name << " moves the " << kRegionNames[region] << ":" << table;
      }
    }
  }
}

// A lip raised, lowered or pressed on one side moves that side's half of the lip: the landmark
// beside the middle on the other side (an inner-lip point, or the lower lip's border) stays put,
// so the fit can tell the two sides apart and a one-sided motion from the lips parting.
TEST(LocalizedExpressions, OneSidedLipMotionsLeaveTheOtherHalfStill) {
  struct Case {
    const char* name;
    int own_side;    // the landmark of the left half beside the middle
    int other_side;  // its mirror landmark
    double least_mm;
  };
  const std::vector<Case> cases = {
      {"mouthUpperUpLeft", 108, 106, 5.0},    // the upper inner lip, ibug 64 and 62
      {"mouthLowerDownLeft", 110, 112, 5.0},  // the lower inner lip, ibug 66 and 68
      {"mouthPressLeft", 101, 103, 2.0},      // the lower lip's border, ibug 57 and 59
  };
  for (const Case& c : cases) {
    const std::array<double, kLandmarkCount> moved = landmark_motion(column_of(c.name));
    EXPECT_GE(moved[c.own_side], c.least_mm) << c.name;
    EXPECT_LT(moved[c.other_side], 0.1 * moved[c.own_side]) << c.name;
  }
}

// Left and right are mirror images bit for bit, and an expression of the whole face is its own
// mirror image: vertex k moves as its mirror moves, with x negated.
TEST(LocalizedExpressions, LeftAndRightAreExactMirrorImages) {
  const tools::EosImport& imported = imported_sfm();
  const tools::VertexMirror& mirror = sfm_mirror();
  int pairs = 0;
  int symmetric = 0;
  for (const tools::LocalizedExpression& expression : tools::localized_expression_table()) {
    const std::string name = expression.name;
    const std::size_t side = name.rfind("Left");
    std::string partner = name;
    if (side != std::string::npos && side + 4 == name.size()) {
      partner = name.substr(0, side) + "Right";
      ++pairs;
    } else if (name.size() > 5 && name.compare(name.size() - 5, 5, "Right") == 0) {
      continue;  // checked with its left one
    } else {
      ++symmetric;
    }
    const Eigen::VectorXf reflected =
        tools::reflected_displacement(imported.model.expression_basis.col(column_of(name)), mirror);
    const Eigen::VectorXf other = imported.model.expression_basis.col(column_of(partner));
    ASSERT_TRUE((reflected.array() == other.array()).all()) << name << " and " << partner;
    EXPECT_FALSE(other.isZero(0.0f)) << partner;
  }
  EXPECT_EQ(pairs, 18);
  EXPECT_EQ(symmetric, 12);
}

// The set has the names avatar tools read: 48 unique names in alphabetical order, and of ARKit's
// 52 all but the eight gaze shapes, tongueOut and browInnerUp, which is split by side.
TEST(LocalizedExpressions, NamesFollowTheBlendShapeConvention) {
  const std::vector<std::string>& names = imported_sfm().expression_names;
  ASSERT_EQ(names.size(), 48u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 48u);
  const char* const arkit[] = {
      "browDownLeft",       "browDownRight",       "browOuterUpLeft",  "browOuterUpRight",
      "cheekPuff",          "cheekSquintLeft",     "cheekSquintRight", "eyeBlinkLeft",
      "eyeBlinkRight",      "eyeSquintLeft",       "eyeSquintRight",   "eyeWideLeft",
      "eyeWideRight",       "jawForward",          "jawLeft",          "jawOpen",
      "jawRight",           "mouthClose",          "mouthDimpleLeft",  "mouthDimpleRight",
      "mouthFrownLeft",     "mouthFrownRight",     "mouthFunnel",      "mouthLeft",
      "mouthLowerDownLeft", "mouthLowerDownRight", "mouthPressLeft",   "mouthPressRight",
      "mouthPucker",        "mouthRight",          "mouthRollLower",   "mouthRollUpper",
      "mouthShrugLower",    "mouthShrugUpper",     "mouthSmileLeft",   "mouthSmileRight",
      "mouthStretchLeft",   "mouthStretchRight",   "mouthUpperUpLeft", "mouthUpperUpRight",
      "noseSneerLeft",      "noseSneerRight"};
  for (const char* name : arkit) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }
}

// Coefficient 1 is the whole motion: the jaw opens the lips' middle 35 mm, a blink closes the
// eye as a detector measures it, its aspect ratio (the lid pairs' vertical gaps over the corner
// distance) from about 0.3 to a small part of that.
TEST(LocalizedExpressions, OneIsTheFullNaturalMotion) {
  const FaceModel& model = *sfm_model();
  const Eigen::VectorXf no_identity = Eigen::VectorXf::Zero(model.identity_basis.cols());
  Eigen::VectorXf expression = Eigen::VectorXf::Zero(model.expression_basis.cols());
  const Eigen::VectorXf neutral = tools::face_mesh(model, no_identity, expression);
  expression[column_of("jawOpen")] = 1.0f;
  expression[column_of("eyeBlinkLeft")] = 1.0f;
  const Eigen::VectorXf expressed = tools::face_mesh(model, no_identity, expression);
  const auto at = [&](const Eigen::VectorXf& mesh, int landmark) {
    return tools::surface_point_position(mesh,
                                         model.fixed_bindings[landmark - kFirstInnerLandmark]);
  };
  EXPECT_NEAR((at(expressed, 107) - at(expressed, 111)).head<2>().norm(), 35.0, 0.5);
  // The left eye's aspect ratio over its five lid pairs.
  const auto aspect_ratio = [&](const Eigen::VectorXf& mesh) {
    double gaps = 0.0;
    for (const auto& [upper, lower] : {std::pair{70, 80}, {71, 79}, {72, 78}, {73, 77}, {74, 76}}) {
      gaps += at(mesh, upper).y() - at(mesh, lower).y();
    }
    return gaps / (5.0 * (at(mesh, 75) - at(mesh, 69)).norm());
  };
  // What is left is the lower lid's slope between the ibug points of a pair, which the SFM maps
  // a little apart along the eye.
  EXPECT_GT(aspect_ratio(neutral), 0.25);
  EXPECT_LT(std::abs(aspect_ratio(expressed)), 0.1 * aspect_ratio(neutral));
}

// A jaw moved sideways turns about the joint on its side: the chin swings its full 10 mm, the
// outline at the jaw's angles (the outline landmarks through ibug 5 and 13) much less, where a
// slide of the whole lower face would move them alike, as a turn of the head does.
TEST(LocalizedExpressions, TheJawTurnsSidewaysAboutItsJoint) {
  const std::array<double, kLandmarkCount> moved = landmark_motion(column_of("jawLeft"));
  const int chin = kLeftContourLandmarks.last;
  EXPECT_GT(moved[chin], 8.0);
  for (const int angle : {9, 27}) {
    EXPECT_LT(moved[angle], 0.5 * moved[chin]) << angle;
  }
}

// mouthClose at jawOpen's value keeps the lips together over the open jaw, whatever the opening:
// it takes back both the jaw's drop of the lower lip and the upper lip's parting.
TEST(LocalizedExpressions, MouthCloseKeepsTheLipsTogetherOverAnOpenJaw) {
  const FaceModel& model = *sfm_model();
  const Eigen::VectorXf no_identity = Eigen::VectorXf::Zero(model.identity_basis.cols());
  const auto lip_gap = [&](float jaw, float close) {
    Eigen::VectorXf expression = Eigen::VectorXf::Zero(model.expression_basis.cols());
    expression[column_of("jawOpen")] = jaw;
    expression[column_of("mouthClose")] = close;
    const Eigen::VectorXf mesh = tools::face_mesh(model, no_identity, expression);
    const auto at = [&](int landmark) {
      return tools::surface_point_position(mesh,
                                           model.fixed_bindings[landmark - kFirstInnerLandmark]);
    };
    return (at(107) - at(111)).head<2>().norm();
  };
  for (const float level : {0.3f, 1.0f}) {
    EXPECT_NEAR(lip_gap(level, level), lip_gap(0.0f, 0.0f), 0.2) << level;
    EXPECT_GT(lip_gap(level, 0.0f), 10.0) << level;
  }
}

// A lid moves alone: a blink or a wide eye moves the upper lid 4 to 10 mm and leaves the lower
// lid where it is, a squint the other way round, and neither moves the eye's corners, which the
// canthal tendons hold. A lid motion that carried the other lid or the corners along would move
// the whole eye, which a detector sees as the head tilting. At coefficient 1 in the frontal
// plane, millimetres: the left eye's landmarks are the inner corner 69, the upper lid 70..74, the
// outer corner 75 and the lower lid 76..80.
TEST(LocalizedExpressions, EachLidMovesWithoutTheOtherLidAndTheCorners) {
  const FaceModel& model = *sfm_model();
  const Eigen::VectorXf no_identity = Eigen::VectorXf::Zero(model.identity_basis.cols());
  const Eigen::VectorXf no_expression = Eigen::VectorXf::Zero(model.expression_basis.cols());
  const Eigen::VectorXf neutral = tools::face_mesh(model, no_identity, no_expression);
  const struct {
    const char* name;
    LandmarkRange own_lid, other_lid;
    double least_mm;
  } cases[] = {{"eyeBlinkLeft", {70, 74}, {76, 80}, 9.0},
               {"eyeWideLeft", {70, 74}, {76, 80}, 3.5},
               {"eyeSquintLeft", {76, 80}, {70, 74}, 3.0}};
  for (const auto& c : cases) {
    Eigen::VectorXf expression = no_expression;
    expression[column_of(c.name)] = 1.0f;
    const Eigen::VectorXf expressed = tools::face_mesh(model, no_identity, expression);
    const auto moved = [&](int landmark) {
      const SurfacePoint& point = model.fixed_bindings[landmark - kFirstInnerLandmark];
      return (tools::surface_point_position(expressed, point) -
              tools::surface_point_position(neutral, point))
          .head<2>()
          .norm();
    };
    double own = 0.0;
    for (int landmark = c.own_lid.first; landmark <= c.own_lid.last; ++landmark) {
      own = std::max(own, static_cast<double>(moved(landmark)));
    }
    EXPECT_GT(own, c.least_mm) << c.name;
    for (int landmark = c.other_lid.first; landmark <= c.other_lid.last; ++landmark) {
      EXPECT_LT(moved(landmark), 0.15) << c.name << " moves the other lid's landmark " << landmark;
    }
    for (const int corner : {69, 75}) {
      EXPECT_LT(moved(corner), 0.5) << c.name << " moves the corner " << corner;
    }
  }
}

// A wide eye is the blink's motion reversed and scaled, vertex by vertex and in depth too: the
// two are one motion of the lid, so that together they can only open or close it. A wide eye shaped
// otherwise (one that took the lid up and back over the eyeball, say) gives the fit a third lid
// motion, which on the far eye of a turned head it uses to follow the lid's place in depth, and
// the blink no longer says how closed the eye is.
TEST(LocalizedExpressions, AWideEyeIsTheBlinkReversed) {
  const Eigen::MatrixXf& basis = sfm_model()->expression_basis;
  for (const char* side : {"Left", "Right"}) {
    const Eigen::VectorXd blink =
        basis.col(column_of(std::string("eyeBlink") + side)).cast<double>();
    const Eigen::VectorXd wide = basis.col(column_of(std::string("eyeWide") + side)).cast<double>();
    // At 1 the wide eye opens 4 mm where the eye, 7 to 10 mm, is open widest.
    const double share = -wide.dot(blink) / blink.squaredNorm();
    EXPECT_GT(share, 0.3) << side;
    EXPECT_LT(share, 0.6) << side;
    EXPECT_LT((wide + share * blink).norm(), 1e-5 * wide.norm()) << side;
  }
}

// The expressions are sized in millimetres: a mesh in other units is refused, not given
// expressions of the wrong size.
TEST(LocalizedExpressions, RefusesAMeshInOtherUnits) {
  tools::IbugMesh centimetres = sfm_ibug_mesh(sfm_model()->mean_shape * 0.1f);
  try {
    tools::make_localized_expressions(centimetres, sfm_mirror());
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("not the 60..130 mm of a face in millimetres"),
              std::string::npos)
        << error.what();
  }
  EXPECT_THROW(tools::make_localized_expressions(sfm_ibug_mesh(sfm_model()->mean_shape),
                                                 tools::VertexMirror(10, 0)),
               std::invalid_argument);
}

}  // namespace
}  // namespace facefit::testing
