#pragma once

#include <array>
#include <string>
#include <vector>

#include "model/landmark_layout.h"

// How each of the fitter's 117 landmarks is built from the 68 points of the common ibug layout.
// One table drives both sides: the model importer applies it to the ibug-mapped vertices of a
// mesh (then lifts the point onto the surface), the 68-point adapter applies it to detected image
// points, so an observed point and the model landmark it is compared with are built alike.
//
// ibug points are numbered 1..68 as in the 300-W annotation: 1..17 the jaw line from the subject's
// right temple over the chin (9) to the left temple, 18..22 and 23..27 the right and left brow
// (outer to inner, inner to outer), 28..31 the nose ridge down to the tip, 32..36 the nose base
// from right to left, 37..42 the right eye (outer corner, two upper-lid points, inner corner, two
// lower-lid points back), 43..48 the left eye (inner corner first), 49..60 the outer lip (right
// corner, upper lip, left corner, lower lip back), 61..68 the inner lip (right corner 61, upper
// 62..64, left corner 65, lower 66..68 back).
namespace facefit::tools {

constexpr int kIbugPointCount = 68;
constexpr int kIbugChinPoint = 9;
constexpr std::array<int, 2> kIbugMouthCorners = {49, 55};  // the outer lip's right and left corner

// One ibug point (1..68) and its weight in an affine combination.
struct IbugTerm {
  int point;
  double weight;
};

enum class ConstructionKind {
  ibug_point,   // exactly one ibug point
  combination,  // an affine combination of several ibug points, lifted onto the surface
  outline,      // a point of the face outline, found on the mesh by the outline band rule
};

enum class OutlineSide { right, left };  // the subject's right is the model's -x side

// The rule of one landmark. `terms` is what the image side applies: weights that sum to 1 over
// ibug points (for the outline, an interpolation along the jaw points). The mesh side applies the
// same terms to the mapped vertices for ibug_point and combination landmarks; for an outline
// landmark it takes the horizontal band of the face side at the height of the point
// `outline_fraction` of the way (by length) along the side's frontal outline, from the height of
// the outer eye corners (ibug 37, 46) down to the chin, which is where the jaw interpolation puts
// it in the image (see outline_band_height).
struct LandmarkConstruction {
  ConstructionKind kind = ConstructionKind::ibug_point;
  std::vector<IbugTerm> terms;
  OutlineSide side = OutlineSide::right;
  double outline_fraction = 0.0;
  std::string rule;  // one line for people
};

// The terms as people read them: "0.75×22 + 0.125×38 + 0.125×39" (weight × ibug point).
std::string construction_formula(const LandmarkConstruction& construction);

// The 117 rules in landmark order.
const std::array<LandmarkConstruction, kLandmarkCount>& ibug68_constructions();

// The ibug points the mesh side needs mapped vertices for: every point named by an ibug_point or
// combination rule, plus the eye corners and chin the outline bands are measured from. The
// inner-lip corners 61 and 65 are not among them (see the mouth rules).
std::vector<int> ibug_points_needing_vertices();

// The landmark whose rule stands in for an ibug point the constructions do not read (the inner-lip
// corners 61 and 65 are built from the outer corners and the inner lips), or -1.
int landmark_standing_in_for(int ibug_point);

// The ibug point a mirror image of the face puts in this one's place (the same side of the
// picture after the reflection): 1 <-> 17, 18 <-> 27, 37 <-> 46, 49 <-> 55, ...; a point on the
// midline (the chin, the nose ridge, the middle of the lips) is its own. Throws
// std::invalid_argument for a number outside 1..68.
int ibug_mirror_point(int point);

// The pairs of ibug points across an eye's or the mouth's opening that meet when it closes: the
// lid points (38, 42), (39, 41), (44, 48), (45, 47) and the inner-lip points (62, 68), (63, 67),
// (64, 66), upper first.
const std::vector<std::array<int, 2>>& ibug_opening_pairs();

// Position along the side's jaw points (ibug 1..9 or 17..9) at fraction `s` in [0, 1]: the cubic
// through the four nearest jaw points, as ibug terms. Used for the outline rules and for points
// between the 17 jaw points.
std::vector<IbugTerm> jaw_interpolation(OutlineSide side, double s);

// Fraction along the side's jaw of ibug jaw point `point` (1..17): (k - 1) / 8 on the right,
// (17 - k) / 8 on the left; the chin is 1 on both.
double jaw_fraction_of_ibug_point(int point);

}  // namespace facefit::tools
