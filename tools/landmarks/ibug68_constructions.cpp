#include "landmarks/ibug68_constructions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <stdexcept>

namespace facefit::tools {
namespace {

using Terms = std::vector<IbugTerm>;

// The lower edge of a brow lies this fraction of the way from the brow point to the eye point
// below it: about 5 mm under brow points that sit about 20 mm above the lid.
constexpr double kBrowLowerEdgeFraction = 0.25;
// The nose wing lies beyond the outer nostril point by half the nostril-to-middle distance.
constexpr double kNoseWingReach = 0.5;
// The inner-lip corner lies a quarter of the way from the outer corner to the middle of the
// nearest inner-lip pair. The SFM maps no vertex to ibug 61 and 65, and with the corner built
// from mapped points the image side builds it the same way.
constexpr double kInnerCornerInset = 0.25;
// The nose-bridge side points lie halfway between the inner eye corner and the top of the ridge.
constexpr double kBridgeSideFraction = 0.5;

// Per side the jaw runs from the temple point to the chin in 8 steps.
constexpr int kJawStepsPerSide = 8;

// Weights of the cubic through values at 0, 1/3, 2/3, 1, evaluated at t.
std::array<double, 4> cubic_weights(double t) {
  constexpr double kNodes[4] = {0.0, 1.0 / 3.0, 2.0 / 3.0, 1.0};
  std::array<double, 4> weights{};
  for (int i = 0; i < 4; ++i) {
    double weight = 1.0;
    for (int j = 0; j < 4; ++j) {
      if (j != i) {
        weight *= (t - kNodes[j]) / (kNodes[i] - kNodes[j]);
      }
    }
    weights[i] = weight;
  }
  return weights;
}

// Drops zero weights and merges repeated points, so a node hit exactly is a single ibug point.
Terms tidy(const Terms& raw) {
  Terms merged;
  for (const IbugTerm& term : raw) {
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const IbugTerm& other) { return other.point == term.point; });
    if (same == merged.end()) {
      merged.push_back(term);
    } else {
      same->weight += term.weight;
    }
  }
  Terms kept;
  for (const IbugTerm& term : merged) {
    if (std::abs(term.weight) > 1e-12) {
      kept.push_back(term);
    }
  }
  if (kept.size() == 1) {
    kept.front().weight = 1.0;
  }
  return kept;
}

Terms on_curve(const std::array<int, 4>& points, double t) {
  const std::array<double, 4> weights = cubic_weights(t);
  Terms terms;
  for (int i = 0; i < 4; ++i) {
    terms.push_back({points[i], weights[i]});
  }
  return tidy(terms);
}

Terms between(int a, int b, double fraction) {
  return tidy({{a, 1.0 - fraction}, {b, fraction}});
}

LandmarkConstruction rule_of(Terms terms, std::string rule) {
  LandmarkConstruction construction;
  construction.kind =
      terms.size() == 1 ? ConstructionKind::ibug_point : ConstructionKind::combination;
  construction.terms = std::move(terms);
  construction.rule = std::move(rule);
  return construction;
}

using Table = std::array<LandmarkConstruction, kLandmarkCount>;

// The table and, for the ibug points it does not read, the landmark built in their place.
struct Constructions {
  Table table;
  std::map<int, int> stand_ins;
};

void add_outline(Table& table) {
  for (int landmark = kRightContourLandmarks.first; landmark <= kRightContourLandmarks.last;
       ++landmark) {
    const int index = landmark - kRightContourLandmarks.first;
    const double s = static_cast<double>(index) / kRightContourLandmarks.count();
    LandmarkConstruction& construction = table[landmark];
    construction.kind = ConstructionKind::outline;
    construction.side = OutlineSide::right;
    construction.outline_fraction = s;
    construction.terms = jaw_interpolation(OutlineSide::right, s);
    construction.rule = "right jaw (ibug 1..9) at " + std::to_string(index) + "/" +
                        std::to_string(kRightContourLandmarks.count()) + ", cubic";
  }
  for (int landmark = kLeftContourLandmarks.first; landmark <= kLeftContourLandmarks.last;
       ++landmark) {
    const int index = landmark - kLeftContourLandmarks.first;
    const double s = static_cast<double>(index) / kLeftContourLandmarks.count();
    LandmarkConstruction& construction = table[landmark];
    construction.kind = ConstructionKind::outline;
    construction.side = OutlineSide::left;
    construction.outline_fraction = s;
    construction.terms = jaw_interpolation(OutlineSide::left, s);
    construction.rule = "left jaw (ibug 17..9) at " + std::to_string(index) + "/" +
                        std::to_string(kLeftContourLandmarks.count()) + ", cubic";
  }
}

// Per brow the five ibug points in increasing x are the upper edge; the lower edge runs back.
void add_brows(Table& table) {
  struct Brow {
    std::array<int, 5> points;  // increasing x
    std::array<std::array<int, 2>, 5> eye_below;
  };
  const Brow brows[2] = {
      {{18, 19, 20, 21, 22}, {{{37, 37}, {38, 38}, {38, 39}, {39, 39}, {40, 40}}}},
      {{23, 24, 25, 26, 27}, {{{43, 43}, {44, 44}, {44, 45}, {45, 45}, {46, 46}}}}};
  int landmark = kBrowLandmarks.first;
  for (const Brow& brow : brows) {
    for (const int point : brow.points) {
      table[landmark++] = rule_of({{point, 1.0}}, "brow point");
    }
    for (int k = 4; k >= 0; --k) {
      const double f = kBrowLowerEdgeFraction;
      const auto [eye_a, eye_b] = brow.eye_below[k];
      table[landmark++] =
          rule_of(tidy({{brow.points[k], 1.0 - f}, {eye_a, f / 2.0}, {eye_b, f / 2.0}}),
                  "brow point moved 1/4 of the way to the lid below");
    }
  }
}

// Per eye: corner at smaller x, five upper-lid points at 1/6..5/6 along the cubic through the
// corners and the two upper-lid ibug points, the other corner, five lower-lid points back along
// the lower cubic. The k-th upper and the k-th-from-last lower point share their place along the
// eye, so the lid pairs line up.
void add_eyes(Table& table) {
  struct Eye {
    int first_corner;
    std::array<int, 2> upper;
    int second_corner;
    std::array<int, 2> lower;  // from the second corner back
  };
  const Eye eyes[2] = {{37, {38, 39}, 40, {41, 42}}, {43, {44, 45}, 46, {47, 48}}};
  int landmark = kEyeLandmarks.first;
  for (const Eye& eye : eyes) {
    const std::array<int, 4> upper = {eye.first_corner, eye.upper[0], eye.upper[1],
                                      eye.second_corner};
    const std::array<int, 4> lower = {eye.second_corner, eye.lower[0], eye.lower[1],
                                      eye.first_corner};
    table[landmark++] = rule_of({{eye.first_corner, 1.0}}, "eye corner");
    for (int k = 1; k <= 5; ++k) {
      table[landmark++] =
          rule_of(on_curve(upper, k / 6.0), "upper-lid cubic at " + std::to_string(k) + "/6");
    }
    table[landmark++] = rule_of({{eye.second_corner, 1.0}}, "eye corner");
    for (int k = 1; k <= 5; ++k) {
      table[landmark++] =
          rule_of(on_curve(lower, k / 6.0), "lower-lid cubic at " + std::to_string(k) + "/6");
    }
  }
}

void add_nose(Table& table) {
  int landmark = kNoseLandmarks.first;
  for (int k = 0; k < 5; ++k) {
    table[landmark++] =
        rule_of(on_curve({28, 29, 30, 31}, k / 4.0), "ridge cubic at " + std::to_string(k) + "/4");
  }
  const double r = kNoseWingReach;
  table[landmark++] = rule_of(tidy({{32, 1.0 + r}, {34, -r}}), "nose wing, beyond the nostril");
  for (int point = 32; point <= 36; ++point) {
    table[landmark++] = rule_of({{point, 1.0}}, "nose base");
  }
  table[landmark++] = rule_of(tidy({{36, 1.0 + r}, {34, -r}}), "nose wing, beyond the nostril");
}

void add_mouth(Table& table, std::map<int, int>& stand_ins) {
  int landmark = kMouthLandmarks.first;
  for (int point = 49; point <= 60; ++point) {
    table[landmark++] = rule_of({{point, 1.0}}, "outer lip");
  }
  const double c = kInnerCornerInset;
  stand_ins[61] = landmark;
  table[landmark++] = rule_of(tidy({{49, 1.0 - c}, {62, c / 2.0}, {68, c / 2.0}}),
                              "inner-lip corner, inside the outer corner");
  for (int point = 62; point <= 64; ++point) {
    table[landmark++] = rule_of({{point, 1.0}}, "inner lip");
  }
  stand_ins[65] = landmark;
  table[landmark++] = rule_of(tidy({{55, 1.0 - c}, {64, c / 2.0}, {66, c / 2.0}}),
                              "inner-lip corner, inside the outer corner");
  for (int point = 66; point <= 68; ++point) {
    table[landmark++] = rule_of({{point, 1.0}}, "inner lip");
  }
}

void add_pupils_and_bridge(Table& table) {
  const int first_eye_points[2] = {37, 43};
  int landmark = kPupilLandmarks.first;
  for (const int first : first_eye_points) {
    Terms terms;
    for (int point = first; point < first + 6; ++point) {
      terms.push_back({point, 1.0 / 6.0});
    }
    table[landmark++] = rule_of(terms, "mean of the six eye points");
  }
  landmark = kNoseBridgeSideLandmarks.first;
  const int inner_corners[2] = {40, 43};
  for (const int corner : inner_corners) {
    table[landmark++] = rule_of(between(corner, 28, kBridgeSideFraction),
                                "halfway from the inner eye corner to the ridge top");
  }
}

Constructions build_constructions() {
  Constructions built;
  add_outline(built.table);
  add_brows(built.table);
  add_eyes(built.table);
  add_nose(built.table);
  add_mouth(built.table, built.stand_ins);
  add_pupils_and_bridge(built.table);
  return built;
}

const Constructions& constructions() {
  static const Constructions built = build_constructions();
  return built;
}

}  // namespace

const std::array<LandmarkConstruction, kLandmarkCount>& ibug68_constructions() {
  return constructions().table;
}

std::vector<IbugTerm> jaw_interpolation(OutlineSide side, double s) {
  if (!(s >= 0.0 && s <= 1.0)) {
    throw std::invalid_argument("a jaw fraction outside [0, 1]");
  }
  // Node k (0..8) of a side is its k-th jaw point from the temple; the chin is node 8.
  const auto node_point = [side](int k) { return side == OutlineSide::right ? 1 + k : 17 - k; };
  const double t = s * kJawStepsPerSide;
  const int first = std::clamp(static_cast<int>(std::floor(t)) - 1, 0, kJawStepsPerSide - 3);
  return on_curve(
      {node_point(first), node_point(first + 1), node_point(first + 2), node_point(first + 3)},
      (t - first) / 3.0);
}

std::string construction_formula(const LandmarkConstruction& construction) {
  std::string text;
  for (const IbugTerm& term : construction.terms) {
    char weight[32];
    std::snprintf(weight, sizeof weight, "%.4g", std::abs(term.weight));
    text += text.empty() ? (term.weight < 0.0 ? "-" : "") : (term.weight < 0.0 ? " - " : " + ");
    text += std::string(weight) + "×" + std::to_string(term.point);
  }
  return text;
}

int landmark_standing_in_for(int ibug_point) {
  const std::map<int, int>& stand_ins = constructions().stand_ins;
  const auto found = stand_ins.find(ibug_point);
  return found == stand_ins.end() ? -1 : found->second;
}

const std::vector<std::array<int, 2>>& ibug_opening_pairs() {
  static const std::vector<std::array<int, 2>> pairs = {{38, 42}, {39, 41}, {44, 48}, {45, 47},
                                                        {62, 68}, {63, 67}, {64, 66}};
  return pairs;
}

int ibug_mirror_point(int point) {
  // The pairs a reflection swaps; the points of neither are on the midline.
  constexpr std::array<std::array<int, 2>, 29> kPairs = {{
      {1, 17},  {2, 16},  {3, 15},  {4, 14},  {5, 13},  {6, 12},  {7, 11}, {8, 10},  // jaw
      {18, 27}, {19, 26}, {20, 25}, {21, 24}, {22, 23},                              // brows
      {32, 36}, {33, 35},                                                            // nose base
      {37, 46}, {38, 45}, {39, 44}, {40, 43}, {41, 48}, {42, 47},                    // eyes
      {49, 55}, {50, 54}, {51, 53}, {56, 60}, {57, 59},                              // outer lip
      {61, 65}, {62, 64}, {66, 68},                                                  // inner lip
  }};
  if (point < 1 || point > kIbugPointCount) {
    throw std::invalid_argument("not an ibug point number: " + std::to_string(point));
  }
  for (const auto& [a, b] : kPairs) {
    if (point == a) {
      return b;
    }
    if (point == b) {
      return a;
    }
  }
  return point;
}

double jaw_fraction_of_ibug_point(int point) {
  if (point < 1 || point > 17) {
    throw std::invalid_argument("not an ibug jaw point");
  }
  return point <= kIbugChinPoint ? (point - 1) / static_cast<double>(kJawStepsPerSide)
                                 : (17 - point) / static_cast<double>(kJawStepsPerSide);
}

std::vector<int> ibug_points_needing_vertices() {
  std::set<int> points = {37, 46, kIbugChinPoint};
  for (const LandmarkConstruction& construction : ibug68_constructions()) {
    if (construction.kind == ConstructionKind::outline) {
      continue;
    }
    for (const IbugTerm& term : construction.terms) {
      points.insert(term.point);
    }
  }
  return {points.begin(), points.end()};
}

}  // namespace facefit::tools
