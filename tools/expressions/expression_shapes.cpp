#include "expressions/expression_shapes.h"

#include <algorithm>
#include <cmath>

#include "synthesis/face_shape_kernels.h"

namespace facefit::tools::expression_shapes {
namespace {

// 1 up to `from`, 0 from `to` on, smooth between.
double fade(double from, double to, double value) {
  return 1.0 - smoothstep(from, to, value);
}

// (1 - (d / r)²)³: 1 at the centre, 0 from the radius out, with continuous slope and curvature.
double bump(double distance, double radius) {
  const double q = distance / radius;
  if (q >= 1.0) {
    return 0.0;
  }
  const double falloff = 1.0 - q * q;
  return falloff * falloff * falloff;
}

// 0 at the right side's `inner` distance from the midplane, 1/2 on it, 1 at the left side's: how
// much of a one-sided motion of the middle of the face belongs to the left side, so that the left
// and right shapes add up to the motion of both.
double left_share(double x, double inner) {
  return smoothstep(-inner, inner, x);
}

// The lid's margin: the top (bottom) 30 % of the eye opening moves wholly with the upper (lower)
// lid and not at all with the other one, so that a landmark on the lid, which lies between
// vertices that straddle the lid line, follows its own lid all the way and stays still while the
// other lid moves.
constexpr double kLidMargin = 0.3;

// The share of a lid's motion at `from_other_lid` across an opening of `opening`: 0 on the other
// lid's margin, 1 on this lid's, linear between.
double across_opening(double from_other_lid, double opening) {
  return std::clamp((from_other_lid - kLidMargin * opening) / ((1.0 - 2.0 * kLidMargin) * opening),
                    0.0, 1.0);
}

// 0 at the eye's corners, 1 from a tenth of the way along the eye inward: the canthal tendons
// hold the corners to the bone, and the skin over them stays as the lids move. The lid landmarks
// nearest the corners lie further in.
double away_from_corners(double along) {
  return smoothstep(0.0, 0.1, along) * smoothstep(0.0, 0.1, 1.0 - along);
}

// How far across the eye opening a point lies, as the share of the upper lid's motion it
// follows: 1 on the upper lid's margin and above it, fading out over the lid's fold toward the
// brow; across the opening falling to 0 at the lower lid's margin; nothing at and outside the
// corners.
double upper_lid_share(const EyeFrame& eye, const EyePosition& at) {
  if (at.along <= 0.0 || at.along >= 1.0) {
    return 0.0;
  }
  const double upper = eye.lid_height(true, at.along);
  const double lower = eye.lid_height(false, at.along);
  if (at.height <= lower) {
    return 0.0;
  }
  if (at.height <= upper) {
    return across_opening(at.height - lower, upper - lower) * away_from_corners(at.along);
  }
  // The upper lid's fold: about 8 mm of skin above the lid margin moves with it.
  const double fold = 0.3 * eye.width;
  return fade(upper, upper + fold, at.height) * away_from_corners(at.along);
}

// The same for the lower lid: 1 on it and below it, fading out down the cheek; nothing at the
// corners.
double lower_lid_share(const EyeFrame& eye, const EyePosition& at) {
  if (at.along <= 0.0 || at.along >= 1.0) {
    return 0.0;
  }
  const double upper = eye.lid_height(true, at.along);
  const double lower = eye.lid_height(false, at.along);
  if (at.height >= upper) {
    return 0.0;
  }
  if (at.height >= lower) {
    return across_opening(upper - at.height, upper - lower) * away_from_corners(at.along);
  }
  const double fold = 0.25 * eye.width;
  return fade(lower, lower - fold, at.height) * away_from_corners(at.along);
}

// 1 at the middle of the lid, 0 at the corners: a lid opens and closes most at its middle.
double lid_middle_profile(double along) {
  return 4.0 * along * (1.0 - along);
}

Eigen::Vector3d eye_up(const EyeFrame& eye) {
  return {eye.up.x(), eye.up.y(), 0.0};
}

// The share of a brow motion a point follows by its height: 1 on the brow line, fading out up
// the forehead over `forehead` and down toward the upper lid over most of the gap between them.
double brow_height_share(const BrowFrame& brow, const BrowPosition& at, double forehead) {
  return at.above >= 0.0 ? fade(0.0, forehead, at.above) : fade(0.0, 0.7 * brow.lid_gap, -at.above);
}

// Along the brow, beyond its outer end: the motion fades over a third of the brow's length.
double beyond_outer_end(const BrowPosition& at) {
  return fade(1.0, 1.35, at.along);
}

// A motion of the brow's inner end: full there, fading out along the brow by `reach`, and toward
// the midplane shared with the other side.
double inner_end_share(const BrowFrame& brow, const BrowPosition& at, const Eigen::Vector3d& point,
                       double reach) {
  if (at.along >= 0.0) {
    return fade(0.0, reach, at.along);
  }
  return left_share(point.x(), brow.inner_x);
}

// A brow line that moves up or down also slides over the brow ridge: back as it rises.
Eigen::Vector3d brow_lift(double millimetres) {
  return {0.0, millimetres, -0.25 * millimetres};
}

// The lips and the skin next to them, fading out over `margin` beyond the outer lip border.
double lips_share(const LipFrame& lips, const Eigen::Vector3d& point, double margin) {
  return fade(0.0, margin, lips.distance_outside(point));
}

// 1 at the middle of the mouth, 0 at the corners.
double mouth_middle_profile(const LipFrame& lips, const Eigen::Vector3d& point) {
  return fade(0.0, lips.corner_x, std::abs(point.x()));
}

// How much of a one-sided lip motion belongs to the left half of the mouth: all of it from the
// left peak of the lip's bow out, none from the right one, so that the inner-lip points beside the
// middle (ibug 62, 64, 66, 68, which lie about as far out as the peaks) each follow their own side.
double left_half_share(const LipFrame& lips, const Eigen::Vector3d& point) {
  return left_share(point.x(), lips.philtrum_x);
}

// The upper lip's part of a vertex and the lower lip's: the lower face weight is 0 on the upper
// lip and 1 on the lower one.
double upper_lip_part(const VertexSample& sample) {
  return 1.0 - sample.lower_face;
}

double corner_bump(const FeatureFrames& frames, const Eigen::Vector3d& point, double radius) {
  return bump((point - frames.point(55)).norm(), radius);
}

// The jaw turned open about its hinge by the angle of its full opening, carrying each vertex by
// its share of the lower face.
Eigen::Vector3d jaw_turn(const FeatureFrames& frames, const VertexSample& sample) {
  const Eigen::Vector3d turned =
      turned_with_jaw(sample.position, frames.jaw_hinge, frames.jaw_opening_angle);
  return sample.lower_face * (turned - sample.position);
}

// The upper lip lifted off the lower one as the lips part, most at the middle.
Eigen::Vector3d upper_lip_parting(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  return upper_lip_part(sample) * lips_share(lips, sample.position, 4.0) *
         mouth_middle_profile(lips, sample.position) *
         Eigen::Vector3d(0.0, kUpperLipPartingMm, 0.0);
}

}  // namespace

// The upper lid comes down onto the lower one: at 1 each point of the upper lid lies on the lower
// lid straight below it (across the eye), the opening (7 to 10 mm on the SFM) closed. Straight
// down, as a detector's lid points close: the SFM's mapped lid points sit a little apart along
// the eye (ibug 44 at 0.27 of the way, its partner 48 at 0.37), an offset a closing eye keeps.
Eigen::Vector3d eye_blink(const FeatureFrames& frames, const VertexSample& sample) {
  const EyeFrame& eye = frames.left_eye;
  const EyePosition at = eye.position_of(sample.position);
  const double share = upper_lid_share(eye, at);
  if (share == 0.0) {
    return Eigen::Vector3d::Zero();
  }
  return share * (eye.lower_lid.at(eye.lid_parameter(false, at.along)) -
                  eye.upper_lid.at(eye.lid_parameter(true, at.along)));
}

// The upper lid raised, showing the white above the iris: 4 mm where the eye is open widest, and
// each point of the lid and its fold by its share of the opening, the blink's motion reversed. A
// wide eye is an opening of the same shape, larger; shaped otherwise, a blink and a wide eye
// together would bend the lid (one end down, the other up), and the fit would use the pair to
// follow a lid's shape instead of its closing.
Eigen::Vector3d eye_wide(const FeatureFrames& frames, const VertexSample& sample) {
  return -(4.0 / frames.left_eye.widest_opening) * eye_blink(frames, sample);
}

// The lower lid raised 3.5 mm at its middle, narrowing the eye from below.
Eigen::Vector3d eye_squint(const FeatureFrames& frames, const VertexSample& sample) {
  const EyeFrame& eye = frames.left_eye;
  const EyePosition at = eye.position_of(sample.position);
  return lower_lid_share(eye, at) * lid_middle_profile(at.along) * 3.5 * eye_up(eye);
}

// The cheek under the eye lifted 5 mm (and 1 mm forward) over a patch 23 mm across, which pushes
// the lower lid up; nothing on and above the upper lid.
Eigen::Vector3d cheek_squint(const FeatureFrames& frames, const VertexSample& sample) {
  const EyeFrame& eye = frames.left_eye;
  const Eigen::Vector3d lid = eye.lower_lid.at(0.6);
  const Eigen::Vector2d centre = lid.head<2>() - 0.45 * eye.width * eye.up;
  const double share = bump((sample.position.head<2>() - centre).norm(), 0.85 * eye.width);
  if (share == 0.0) {
    return Eigen::Vector3d::Zero();
  }
  // Across the eye opening the lift falls to nothing at the upper lid; beyond the corners it
  // fades over a few millimetres above the corner line.
  const EyePosition at = eye.position_of(sample.position);
  const double along = std::clamp(at.along, 0.0, 1.0);
  const double lower = eye.lid_height(false, along);
  const double upper = std::max(eye.lid_height(true, along), lower + 0.15 * eye.width);
  return share * fade(lower, upper, at.height) * Eigen::Vector3d(0.0, 5.0, 1.0);
}

// The brow lowered and drawn toward the midplane (the corrugator's pull): 7 mm down and 4 mm in
// at the inner end, 2.5 mm down at the outer end.
Eigen::Vector3d brow_down(const FeatureFrames& frames, const VertexSample& sample) {
  const BrowFrame& brow = frames.left_brow;
  const BrowPosition at = brow.position_of(sample.position);
  const double height_share = brow_height_share(brow, at, 20.0) * beyond_outer_end(at);
  if (height_share == 0.0) {
    return Eigen::Vector3d::Zero();
  }
  const double toward_inner = at.along >= 0.0 ? fade(0.0, 1.0, at.along) : 1.0;
  const double side = at.along >= 0.0 ? 1.0 : left_share(sample.position.x(), brow.inner_x);
  return height_share * side *
         (brow_lift(-(2.5 + 4.5 * toward_inner)) + Eigen::Vector3d(-4.0 * toward_inner, 0.0, 0.0));
}

// The inner end of the brow raised 10 mm with the middle of the forehead above it, fading out
// toward the outer end.
Eigen::Vector3d brow_inner_up(const FeatureFrames& frames, const VertexSample& sample) {
  const BrowFrame& brow = frames.left_brow;
  const BrowPosition at = brow.position_of(sample.position);
  return brow_height_share(brow, at, 35.0) * inner_end_share(brow, at, sample.position, 0.75) *
         brow_lift(10.0);
}

// The outer end of the brow raised 10 mm with the forehead above it.
Eigen::Vector3d brow_outer_up(const FeatureFrames& frames, const VertexSample& sample) {
  const BrowFrame& brow = frames.left_brow;
  const BrowPosition at = brow.position_of(sample.position);
  return brow_height_share(brow, at, 35.0) * smoothstep(0.15, 1.0, at.along) *
         beyond_outer_end(at) * brow_lift(10.0);
}

// The outer end of the brow lowered 6 mm, as in a sad or a squinting face.
Eigen::Vector3d brow_outer_down(const FeatureFrames& frames, const VertexSample& sample) {
  const BrowFrame& brow = frames.left_brow;
  const BrowPosition at = brow.position_of(sample.position);
  return brow_height_share(brow, at, 20.0) * smoothstep(0.3, 1.0, at.along) * beyond_outer_end(at) *
         brow_lift(-6.0);
}

// The nose wing and the skin beside it raised 5 mm (the sneer that wrinkles the nose).
Eigen::Vector3d nose_sneer(const FeatureFrames& frames, const VertexSample& sample) {
  const Eigen::Vector3d centre = frames.left_nose_wing + Eigen::Vector3d(0.0, 5.0, 0.0);
  return bump((sample.position - centre).norm(), 16.0) * Eigen::Vector3d(0.5, 5.0, 1.0);
}

// The nose wing pushed 3 mm outward: the nostrils flare.
Eigen::Vector3d nose_flare_half(const FeatureFrames& frames, const VertexSample& sample) {
  return bump((sample.position - frames.left_nose_wing).norm(), 10.0) *
         Eigen::Vector3d(3.0, 0.0, 0.0);
}

// The mouth corner pulled 9 mm up, 8 mm out and 5 mm back (a broad smile), the cheek around it
// following.
Eigen::Vector3d mouth_smile(const FeatureFrames& frames, const VertexSample& sample) {
  return corner_bump(frames, sample.position, 28.0) * Eigen::Vector3d(8.0, 9.0, -5.0);
}

// The mouth corner pulled 7 mm down.
Eigen::Vector3d mouth_frown(const FeatureFrames& frames, const VertexSample& sample) {
  return corner_bump(frames, sample.position, 22.0) * Eigen::Vector3d(1.5, -7.0, 0.0);
}

// The mouth corner pulled 6 mm back into the cheek.
Eigen::Vector3d mouth_dimple(const FeatureFrames& frames, const VertexSample& sample) {
  return corner_bump(frames, sample.position, 16.0) * Eigen::Vector3d(3.0, 0.0, -6.0);
}

// The mouth corner pulled 10 mm out and 2 mm down, the lips stretched flat.
Eigen::Vector3d mouth_stretch(const FeatureFrames& frames, const VertexSample& sample) {
  return corner_bump(frames, sample.position, 26.0) * Eigen::Vector3d(10.0, -2.0, -2.0);
}

// The lips pressed together on the left: each lip's outer border 3 mm toward the other lip.
Eigen::Vector3d mouth_press(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  const Eigen::Vector3d& point = sample.position;
  const double share = lips_share(lips, point, 5.0) * left_half_share(lips, point);
  if (share == 0.0) {
    return Eigen::Vector3d::Zero();
  }
  const double upper = upper_lip_part(sample) * std::clamp(lips.across_lip(point, true), 0.0, 1.0);
  const double lower = sample.lower_face * std::clamp(lips.across_lip(point, false), 0.0, 1.0);
  return share * Eigen::Vector3d(0.0, 3.0 * (lower - upper), -1.0);
}

// The upper lip raised 6 mm on the left, baring the teeth.
Eigen::Vector3d mouth_upper_up(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  return upper_lip_part(sample) * lips_share(lips, sample.position, 10.0) *
         left_half_share(lips, sample.position) * Eigen::Vector3d(0.0, 6.0, 1.0);
}

// The lower lip lowered 6 mm on the left.
Eigen::Vector3d mouth_lower_down(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  return sample.lower_face * lips_share(lips, sample.position, 10.0) *
         left_half_share(lips, sample.position) * Eigen::Vector3d(0.0, -6.0, 1.0);
}

// The whole mouth moved 10 mm to the subject's left, the cheeks dragged along.
Eigen::Vector3d mouth_left(const FeatureFrames& frames, const VertexSample& sample) {
  return lips_share(frames.lips, sample.position, 15.0) * Eigen::Vector3d(10.0, 0.0, 0.0);
}

// The lips parted at their middle, the jaw still: the upper lip up, the lower lip down.
Eigen::Vector3d lips_apart(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  const double share =
      lips_share(lips, sample.position, 4.0) * mouth_middle_profile(lips, sample.position);
  return share * Eigen::Vector3d(
                     0.0, kUpperLipPartingMm * (upper_lip_part(sample) - sample.lower_face), 0.0);
}

// The lips closed over an open jaw: the lower lip carried back up by the jaw's turn and the upper
// lip down by its parting, so that with jawOpen at the same value the lips stay together.
Eigen::Vector3d mouth_close(const FeatureFrames& frames, const VertexSample& sample) {
  return -lips_share(frames.lips, sample.position, 12.0) * jaw_turn(frames, sample) -
         upper_lip_parting(frames, sample);
}

// The lips rounded into an O: pushed 8 mm forward, the corners 5 mm in, the middle opened 6 mm.
Eigen::Vector3d mouth_funnel(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  const Eigen::Vector3d& point = sample.position;
  const double share = lips_share(lips, point, 10.0);
  const double opening =
      mouth_middle_profile(lips, point) * (2.5 * upper_lip_part(sample) - 3.5 * sample.lower_face);
  return share * Eigen::Vector3d(-5.0 * point.x() / lips.corner_x, opening, 8.0);
}

// The lips pushed 10 mm forward and narrowed, the corners 9 mm in, the mouth closed.
Eigen::Vector3d mouth_pucker(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  const Eigen::Vector3d& point = sample.position;
  return lips_share(lips, point, 10.0) *
         Eigen::Vector3d(-9.0 * point.x() / lips.corner_x, 0.0, 10.0);
}

// The upper lip rolled in over the teeth: its outer border 5 mm down and 3 mm back, toward where
// the lips meet.
Eigen::Vector3d mouth_roll_upper(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  const double across = std::clamp(lips.across_lip(sample.position, true), 0.0, 1.0);
  return upper_lip_part(sample) * lips_share(lips, sample.position, 5.0) * across *
         Eigen::Vector3d(0.0, -5.0, -3.0);
}

// The lower lip rolled in: its outer border 6 mm up and 3 mm back.
Eigen::Vector3d mouth_roll_lower(const FeatureFrames& frames, const VertexSample& sample) {
  const LipFrame& lips = frames.lips;
  const double across = std::clamp(lips.across_lip(sample.position, false), 0.0, 1.0);
  return sample.lower_face * lips_share(lips, sample.position, 5.0) * across *
         Eigen::Vector3d(0.0, 6.0, -3.0);
}

// The upper lip pushed 4 mm up and 2 mm out.
Eigen::Vector3d mouth_shrug_upper(const FeatureFrames& frames, const VertexSample& sample) {
  return upper_lip_part(sample) * lips_share(frames.lips, sample.position, 8.0) *
         Eigen::Vector3d(0.0, 4.0, 2.0);
}

// The chin raised 5 mm, pushing the lower lip 3 mm up and 2 mm out (the chin raiser of a pout).
Eigen::Vector3d mouth_shrug_lower(const FeatureFrames& frames, const VertexSample& sample) {
  const double reach = 0.75 * (frames.point(58) - frames.point(9)).norm();
  const double chin = bump((sample.position - frames.chin_boss).norm(), reach);
  const double lower_lip = lips_share(frames.lips, sample.position, 6.0);
  return sample.lower_face *
         (chin * Eigen::Vector3d(0.0, 5.0, 1.0) + lower_lip * Eigen::Vector3d(0.0, 3.0, 2.0));
}

// The cheek between the mouth corner and the jaw puffed 8 mm outward, widening the face's
// outline.
Eigen::Vector3d cheek_puff_half(const FeatureFrames& frames, const VertexSample& sample) {
  const Eigen::Vector3d& centre = frames.left_cheek;
  // Out from the head's vertical axis, which passes through the jaw's hinge.
  const Eigen::Vector3d outward =
      Eigen::Vector3d(centre.x(), 0.0, centre.z() - frames.jaw_hinge.z()).normalized();
  return bump((sample.position - centre).norm(), 32.0) * 8.0 * outward;
}

// The jaw opened and the lips parted with it: the lower face turned about the hinge (chin down
// and back), the upper lip lifting off the lower one.
Eigen::Vector3d jaw_open(const FeatureFrames& frames, const VertexSample& sample) {
  return jaw_turn(frames, sample) + upper_lip_parting(frames, sample);
}

// The jaw pushed 8 mm forward.
Eigen::Vector3d jaw_forward(const FeatureFrames&, const VertexSample& sample) {
  return sample.lower_face * Eigen::Vector3d(0.0, 0.0, 8.0);
}

// The jaw turned to the subject's left, the chin 10 mm: a jaw moves sideways by turning about the
// joint on that side, so the chin and the lips swing the most and the jaw's angles, near the
// joints, little. The joint is taken at the hinge's depth, as far out as half the eye-corner
// distance. (A slide of the whole lower face moves the jaw line as a turn of the head does.)
Eigen::Vector3d jaw_left(const FeatureFrames& frames, const VertexSample& sample) {
  const double joint_x = 0.5 * frames.eye_corner_distance;
  const double joint_z = frames.jaw_hinge.z();
  const double sine = 10.0 / (frames.point(9).z() - joint_z);
  const double cosine = std::sqrt(1.0 - sine * sine);
  const double out = sample.position.x() - joint_x;
  const double ahead = sample.position.z() - joint_z;
  const Eigen::Vector3d turned(joint_x + out * cosine + ahead * sine, sample.position.y(),
                               joint_z - out * sine + ahead * cosine);
  return sample.lower_face * (turned - sample.position);
}

}  // namespace facefit::tools::expression_shapes
