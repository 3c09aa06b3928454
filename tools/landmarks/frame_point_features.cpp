/*
 * Records which facial feature each frame point shows, in words and as a landmark number, and
 * tests whether a face is laid out as those descriptions say. The table is built once from the
 * landmark ranges; landmarks_of searches it by feature, and the checks take most of their landmark
 * lists from there, so a change to the table also changes what is checked. layout_violations
 * passes one Checker through four groups of rules and collects each broken rule instead of
 * stopping at the first. The rules take y as pointing up, which landmarks_read_from_frame_points
 * provides by negating the y of the raw points.
 */
#include "landmarks/frame_point_features.h"

#include <algorithm>

namespace facefit::tools {
namespace {

using Features = std::array<FramePointFeature, kFramePointCount>;
using Face = std::array<Eigen::Vector2d, kLandmarkCount>;

// Takes a zero-based index and words it from one: nth(0, 5) is "1 of 5".
std::string nth(int index, int count) {
  return std::to_string(index + 1) + " of " + std::to_string(count);
}

// The table is indexed by frame point while the describe functions count in landmarks, so the
// conversion happens here. The landmark is stored in the entry as well, which lets landmarks_of
// find it again.
void set(Features& features, int landmark, FacialFeature feature, const std::string& description) {
  features[frame_point_of_landmark(landmark)] = {feature, landmark, description};
}

void describe_outline(Features& features) {
  // One wording serves both sides because both ranges are taken to run from temple to chin;
  // check_outline tests a face for that same order.
  for (const auto& [range, feature, side] :
       {std::tuple{kRightContourLandmarks, FacialFeature::right_outline, "right"},
        std::tuple{kLeftContourLandmarks, FacialFeature::left_outline, "left"}}) {
    for (int landmark = range.first; landmark <= range.last; ++landmark) {
      set(features, landmark, feature,
          std::string(side) + " outline " + nth(landmark - range.first, range.count()) +
              ", temple to chin");
    }
  }
}

// Each range holds the right side's landmarks followed by the left's, so half of it is one side.
// An eye's two corners belong to neither lid: 12 points per eye leave (12 - 2) / 2 = 5 per lid.
constexpr int kBrowPoints = kBrowLandmarks.count() / 2;
constexpr int kEyePoints = kEyeLandmarks.count() / 2;
constexpr int kEdgePoints = kBrowPoints / 2;      // five per brow edge
constexpr int kLidPoints = (kEyePoints - 2) / 2;  // five per lid

// Each brow is numbered along its upper edge and back along its lower one. Each eye goes round in
// a loop: corner, upper lid, far corner, lower lid back. The position-based lookups in
// check_eyes_and_brows depend on this eye order.
void describe_brows_and_eyes(Features& features) {
  const char* sides[2] = {"right", "left"};
  for (int side = 0; side < 2; ++side) {
    const FacialFeature brow = side == 0 ? FacialFeature::right_brow : FacialFeature::left_brow;
    const int first_brow = kBrowLandmarks.first + side * kBrowPoints;
    for (int k = 0; k < kBrowPoints; ++k) {
      // With five points per edge, k = 7 falls on the lower edge, where 7 - 5 = 2 is worded as "3
      // of 5".
      const bool upper = k < kEdgePoints;
      set(features, first_brow + k, brow,
          std::string(sides[side]) + " brow, " + (upper ? "upper" : "lower") + " edge " +
              nth(upper ? k : k - kEdgePoints, kEdgePoints) +
              (upper ? ", increasing x" : ", decreasing x"));
    }
    const FacialFeature eye = side == 0 ? FacialFeature::right_eye : FacialFeature::left_eye;
    const int first_eye = kEyeLandmarks.first + side * kEyePoints;
    const std::string name = std::string(sides[side]) + " eye, ";
    set(features, first_eye, eye, name + "corner at smaller x");
    // With five points per lid, k = 0 fills offsets 1 and 7 and k = 4 fills 5 and 11. Offset 6 is
    // left free for the far corner, set after the loop.
    for (int k = 0; k < kLidPoints; ++k) {
      set(features, first_eye + 1 + k, eye, name + "upper lid " + nth(k, kLidPoints));
      set(features, first_eye + 2 + kLidPoints + k, eye,
          name + "lower lid " + nth(k, kLidPoints) + ", back");
    }
    set(features, first_eye + 1 + kLidPoints, eye, name + "corner at larger x");
  }
}

constexpr int kRidgePoints = 5;

void describe_nose_and_mouth(Features& features) {
  for (int landmark = kNoseLandmarks.first; landmark <= kNoseLandmarks.last; ++landmark) {
    const int k = landmark - kNoseLandmarks.first;
    // The first five nose landmarks run down the ridge; whatever remains of the range is the base,
    // so its count follows from the range.
    if (k < kRidgePoints) {
      set(features, landmark, FacialFeature::nose_ridge,
          "nose ridge " + nth(k, kRidgePoints) + ", down to the tip");
    } else {
      set(features, landmark, FacialFeature::nose_base,
          "nose base " + nth(k - kRidgePoints, kNoseLandmarks.count() - kRidgePoints) +
              ", increasing x (wings at the ends)");
    }
  }
  // Outer lip: corner, five upper, corner, five lower back; inner lip: corner, three upper,
  // corner, three lower back.
  struct Lip {
    // The landmark of the corner at smaller x; the lip's other landmarks are offsets from it.
    int first;
    // Points between the corners on the upper border, and as many on the lower, which puts the far
    // corner at offset 1 + per_side.
    int per_side;
    FacialFeature feature;
    const char* name;
  };
  constexpr int kOuterPerSide = 5;
  constexpr int kInnerPerSide = 3;
  // The outer lip takes 2 + 2 * 5 = 12 landmarks, so the inner lip starts 12 after the first mouth
  // landmark.
  const Lip lips[2] = {
      {kMouthLandmarks.first, kOuterPerSide, FacialFeature::outer_lip, "outer lip"},
      {kMouthLandmarks.first + 2 + 2 * kOuterPerSide, kInnerPerSide, FacialFeature::inner_lip,
       "inner lip"}};
  // The two lips add up to 12 + 8 = 20. A mouth range of another size would leave landmarks
  // undescribed or let the loop write past the range, so it stops the build.
  static_assert(2 + 2 * kOuterPerSide + 2 + 2 * kInnerPerSide == kMouthLandmarks.count());
  for (const Lip& lip : lips) {
    const std::string name = lip.name;
    set(features, lip.first, lip.feature, name + ", corner at smaller x");
    for (int k = 0; k < lip.per_side; ++k) {
      set(features, lip.first + 1 + k, lip.feature, name + ", upper " + nth(k, lip.per_side));
      set(features, lip.first + 2 + lip.per_side + k, lip.feature,
          name + ", lower " + nth(k, lip.per_side) + ", back");
    }
    set(features, lip.first + 1 + lip.per_side, lip.feature, name + ", corner at larger x");
  }
}

// Takes the first landmark of each range as the right side and the last as the left. A range with
// more than two would leave those in between without an entry.
void describe_pupils_and_bridge(Features& features) {
  set(features, kPupilLandmarks.first, FacialFeature::right_pupil, "right pupil");
  set(features, kPupilLandmarks.last, FacialFeature::left_pupil, "left pupil");
  set(features, kNoseBridgeSideLandmarks.first, FacialFeature::nose_bridge_side,
      "nose bridge, right side");
  set(features, kNoseBridgeSideLandmarks.last, FacialFeature::nose_bridge_side,
      "nose bridge, left side");
}

Features build_features() {
  Features features;
  // These points carry landmark -1, so they must not be used to index a face. Together with the
  // landmarks described below they have to cover the whole table, as nothing fills a gap
  // afterwards.
  for (const int point : kUnusedFramePoints) {
    features[point] = {FacialFeature::unused, -1, "not read by the fit"};
  }
  describe_outline(features);
  describe_brows_and_eyes(features);
  describe_nose_and_mouth(features);
  describe_pupils_and_bridge(features);
  return features;
}

// The landmarks of one feature, in order.
std::vector<int> landmarks_of(FacialFeature feature) {
  // The table is walked in frame point order, which need not be landmark order. The sort matters
  // because callers pick landmarks by position, such as front() for an eye's first corner.
  std::vector<int> landmarks;
  for (const FramePointFeature& point : frame_point_features()) {
    if (point.feature == feature) {
      landmarks.push_back(point.landmark);
    }
  }
  std::sort(landmarks.begin(), landmarks.end());
  return landmarks;
}

// Carries the face, the tolerance and the broken rules from one check to the next. It refers to
// the caller's face rather than copying it, so it must not outlive that face. The tolerance is in
// the face's own units.
struct Checker {
  const Face& face;
  double tolerance;
  std::vector<std::string> violations;

  double x(int landmark) const { return face[landmark].x(); }
  double y(int landmark) const { return face[landmark].y(); }
  // Needs a feature with at least one landmark, since the sum is divided by their number.
  double mean_x(FacialFeature feature) const {
    const std::vector<int> landmarks = landmarks_of(feature);
    double sum = 0.0;
    for (const int landmark : landmarks)
      sum += x(landmark);
    return sum / static_cast<double>(landmarks.size());
  }
  // The largest y if highest is set, otherwise the smallest. The starting values lie far outside
  // usable coordinates, so the first landmark replaces them.
  double extreme_y(FacialFeature feature, bool highest) const {
    double value = highest ? -1e300 : 1e300;
    for (const int landmark : landmarks_of(feature)) {
      value = highest ? std::max(value, y(landmark)) : std::min(value, y(landmark));
    }
    return value;
  }
  void expect(bool holds, const std::string& rule) {
    if (!holds)
      violations.push_back(rule);
  }
  // The tolerance allows a slight reversal: with 2, a lower landmark at y = 11 passes against an
  // upper one at 10, since 11 < 12, while one at 12 fails. With 0, equal heights fail too.
  void expect_below(int lower, int upper, const std::string& what) {
    expect(y(lower) < y(upper) + tolerance,
           what + ": landmark " + std::to_string(lower) + " is above " + std::to_string(upper));
  }
  // Left here means smaller x in the face's coordinates, with the same leeway as expect_below.
  void expect_left_of(int a, int b, const std::string& what) {
    expect(x(a) < x(b) + tolerance, what + ": landmark " + std::to_string(a) +
                                        " is not at smaller x than " + std::to_string(b));
  }
};

void check_sides(Checker& c) {
  const std::pair<FacialFeature, FacialFeature> pairs[] = {
      {FacialFeature::right_outline, FacialFeature::left_outline},
      {FacialFeature::right_brow, FacialFeature::left_brow},
      {FacialFeature::right_eye, FacialFeature::left_eye},
      {FacialFeature::right_pupil, FacialFeature::left_pupil}};
  // Compares the averages of whole features without any tolerance, so a mirrored face fails here
  // even when the tolerance is generous.
  for (const auto& [right, left] : pairs) {
    c.expect(c.mean_x(right) < c.mean_x(left),
             std::string(feature_name(right)) + " is not at smaller x than " + feature_name(left));
  }
}

void check_outline(Checker& c) {
  for (const FacialFeature side : {FacialFeature::right_outline, FacialFeature::left_outline}) {
    const std::vector<int> landmarks = landmarks_of(side);
    // Compares neighbours only, so each step that rises too far adds its own message with the two
    // landmarks' numbers.
    for (std::size_t k = 1; k < landmarks.size(); ++k) {
      c.expect_below(landmarks[k], landmarks[k - 1],
                     std::string(feature_name(side)) + " does not run down to the chin");
    }
  }
}

void check_eyes_and_brows(Checker& c) {
  const FacialFeature eyes[2] = {FacialFeature::right_eye, FacialFeature::left_eye};
  const FacialFeature brows[2] = {FacialFeature::right_brow, FacialFeature::left_brow};
  const FacialFeature pupils[2] = {FacialFeature::right_pupil, FacialFeature::left_pupil};
  for (int side = 0; side < 2; ++side) {
    // Sets the brow's lowest point against the eye's highest, so the whole brow has to clear the
    // whole eye, up to the tolerance.
    c.expect(
        c.extreme_y(brows[side], false) > c.extreme_y(eyes[side], true) - c.tolerance,
        std::string(feature_name(brows[side])) + " is not above the " + feature_name(eyes[side]));
    const std::vector<int> eye = landmarks_of(eyes[side]);
    const int first_corner = eye.front();
    // The list starts with a corner and five upper lid points, so the far corner is at index 6.
    const int second_corner = eye[1 + kLidPoints];
    // Every other point of the eye has to lie between the two corners in x. Each corner is left
    // out of the comparison with itself, which would fail at zero tolerance.
    for (const int landmark : eye) {
      if (landmark != first_corner)
        c.expect_left_of(first_corner, landmark, "eye corner");
      if (landmark != second_corner)
        c.expect_left_of(landmark, second_corner, "eye corner");
    }
    const int pupil = landmarks_of(pupils[side]).front();
    // The pupil must be strictly between the corners in x, but in y it may pass the lids by up to
    // the tolerance, which leaves room for an eye whose lids nearly meet.
    c.expect(c.x(first_corner) < c.x(pupil) && c.x(pupil) < c.x(second_corner) &&
                 c.extreme_y(eyes[side], false) < c.y(pupil) + c.tolerance &&
                 c.y(pupil) < c.extreme_y(eyes[side], true) + c.tolerance,
             std::string(feature_name(pupils[side])) + " is not inside its eye");
  }
  // The pairs are not split by side, so they are checked once, after the loop over the eyes.
  for (const auto& [upper, lower] : kLandmarkPairs) {
    c.expect_below(lower, upper, "lid or lip pair");
  }
}

void check_nose_and_mouth(Checker& c) {
  const std::vector<int> ridge = landmarks_of(FacialFeature::nose_ridge);
  for (std::size_t k = 1; k < ridge.size(); ++k) {
    c.expect_below(ridge[k], ridge[k - 1], "nose ridge");
  }
  const std::vector<int> base = landmarks_of(FacialFeature::nose_base);
  for (std::size_t k = 1; k < base.size(); ++k) {
    c.expect_left_of(base[k - 1], base[k], "nose base");
  }
  // The highest base point is compared with the last ridge landmark, the tip, so every base point
  // has to be below it within the tolerance.
  c.expect(c.extreme_y(FacialFeature::nose_base, true) < c.y(ridge.back()) + c.tolerance,
           "nose base is not below the tip");
  // The mouth's highest outer point is held against the lowest point of the nose base, so the two
  // may overlap by less than the tolerance.
  c.expect(c.extreme_y(FacialFeature::outer_lip, true) <
               c.extreme_y(FacialFeature::nose_base, false) + c.tolerance,
           "mouth is not below the nose");
  for (const FacialFeature lip : {FacialFeature::outer_lip, FacialFeature::inner_lip}) {
    const std::vector<int> points = landmarks_of(lip);
    // Recovers the layout from the count: 12 outer points give 5 per side and the far corner at
    // index 6, 8 inner points give 3 and index 4.
    const int per_side = (static_cast<int>(points.size()) - 2) / 2;
    c.expect_left_of(points.front(), points[1 + per_side], feature_name(lip));
  }
  const std::vector<int> bridge = landmarks_of(FacialFeature::nose_bridge_side);
  const std::vector<int> right_eye = landmarks_of(FacialFeature::right_eye);
  const std::vector<int> left_eye = landmarks_of(FacialFeature::left_eye);
  // Tests one chain in x: the right eye's corner at larger x, the right bridge side, the left
  // bridge side, the left eye's corner at smaller x. Only the two outer links get the tolerance;
  // the bridge sides must be in strict order.
  c.expect(c.x(right_eye[1 + kLidPoints]) - c.tolerance < c.x(bridge.front()) &&
               c.x(bridge.front()) < c.x(bridge.back()) &&
               c.x(bridge.back()) < c.x(left_eye.front()) + c.tolerance,
           "nose bridge sides are not between the eyes");
}

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be held.
// build_features must not call this function, directly or through landmarks_of, because that would
// re-enter the initialisation.
const std::array<FramePointFeature, kFramePointCount>& frame_point_features() {
  static const Features features = build_features();
  return features;
}

// The names are string literals, so the pointers stay valid. The return after the switch covers
// values that match no enumerator; a new feature needs a case here or its messages will say
// "unused".
const char* feature_name(FacialFeature feature) {
  switch (feature) {
    case FacialFeature::right_outline:
      return "right outline";
    case FacialFeature::left_outline:
      return "left outline";
    case FacialFeature::right_brow:
      return "right brow";
    case FacialFeature::left_brow:
      return "left brow";
    case FacialFeature::right_eye:
      return "right eye";
    case FacialFeature::left_eye:
      return "left eye";
    case FacialFeature::nose_ridge:
      return "nose ridge";
    case FacialFeature::nose_base:
      return "nose base";
    case FacialFeature::outer_lip:
      return "outer lip";
    case FacialFeature::inner_lip:
      return "inner lip";
    case FacialFeature::right_pupil:
      return "right pupil";
    case FacialFeature::left_pupil:
      return "left pupil";
    case FacialFeature::nose_bridge_side:
      return "nose bridge side";
    case FacialFeature::unused:
      return "unused";
  }
  return "unused";
}

// An empty result means that every rule holds within the tolerance. Messages come in the order of
// the calls below, and one misplaced landmark can break several rules.
std::vector<std::string> layout_violations(const Face& face, double tolerance) {
  Checker checker{face, tolerance, {}};
  check_sides(checker);
  check_outline(checker);
  check_eyes_and_brows(checker);
  check_nose_and_mouth(checker);
  return checker.violations;
}

// Expects x, y pairs indexed by frame point, reaching at least to the highest point that a
// landmark maps to. A point at (120, 80) becomes (120, -80), so a point further down the frame
// gets a smaller y, as the layout checks require.
std::array<Eigen::Vector2d, kLandmarkCount> landmarks_read_from_frame_points(const float* points) {
  Face face;
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const int point = frame_point_of_landmark(landmark);
    face[landmark] = {points[2 * point], -static_cast<double>(points[2 * point + 1])};
  }
  return face;
}

}  // namespace facefit::tools
