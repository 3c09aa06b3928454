#pragma once

#include <array>
#include <map>

#include <Eigen/Core>

#include "expressions/lower_face_weight.h"
#include "expressions/smooth_profile.h"
#include "landmarks/mesh_landmarks.h"

// Where the features of a face mesh lie, measured from where the ibug points lie on it, in
// the terms the expressions are written in: along and across an eye, along a brow, across the
// lips. The mesh is symmetric (symmetrised_shape) and frontal: +y up, the face looking along +z,
// the subject's left at +x. One-sided frames are the left side's; the right side's expressions
// are their mirror images.
namespace facefit::tools {

// Position of a point relative to the left eye, in the frontal plane: `along` runs from the inner
// corner (0) to the outer corner (1), `height` is the distance above the line through the corners.
struct EyePosition {
  double along = 0.0;
  double height = 0.0;
};

// One eyelid: the cubic through the eye's inner corner, the lid's two mapped points and the outer
// corner at parameters 0, 1/3, 2/3 and 1, the curve the landmark constructions place the lid
// landmarks on (at 1/6, 2/6, ... 5/6).
struct LidCurve {
  std::array<Eigen::Vector3d, 4> points;  // inner corner, two lid points, outer corner

  Eigen::Vector3d at(double parameter) const;
};

struct EyeFrame {
  Eigen::Vector2d inner_corner = Eigen::Vector2d::Zero();  // ibug 43, frontal (x, y)
  Eigen::Vector2d outer_corner = Eigen::Vector2d::Zero();  // ibug 46
  Eigen::Vector2d up = Eigen::Vector2d::UnitY();           // unit normal of the corner line, upward
  double width = 0.0;                                      // corner to corner
  LidCurve upper_lid;                                      // through ibug 44, 45
  LidCurve lower_lid;                                      // through ibug 48, 47
  double widest_opening = 0.0;  // the largest height of the upper lid over the lower one

  EyePosition position_of(const Eigen::Vector3d& point) const;
  // The lid's parameter where it passes `along` (0..1), and its height above the corner line
  // there.
  double lid_parameter(bool upper, double along) const;
  double lid_height(bool upper, double along) const;
};

// Position relative to the left brow: `along` from its inner end (ibug 23, 0) to its outer end
// (ibug 27, 1) by x, `above` the height over the brow line there.
struct BrowPosition {
  double along = 0.0;
  double above = 0.0;
};

struct BrowFrame {
  double inner_x = 0.0;
  double outer_x = 0.0;
  SmoothProfile height;  // y of the brow line (ibug 23..27) by `along`
  double lid_gap = 0.0;  // from the brow line down to the upper lid, over the eye's middle

  BrowPosition position_of(const Eigen::Vector3d& point) const;
  double length() const { return outer_x - inner_x; }
};

// The lips by |x|, from the middle (0) to the corners: the heights of the line where they meet
// and of the outer borders of the upper and lower lip (ibug 49..60 and the inner lips).
struct LipFrame {
  double corner_x = 0.0;  // |x| of the corners (ibug 49, 55)
  // |x| of the peaks of the upper lip's bow (ibug 51, 53), where the philtrum's ridges meet the
  // lip: a lip raised or lowered on one side moves from there out, the middle between them by half.
  double philtrum_x = 0.0;
  SmoothProfile meeting_height, upper_border_height, lower_border_height;
  std::array<Eigen::Vector2d, 12> outline;  // the outer lip border, ibug 49..60, frontal (x, y)

  // Frontal distance outside the outer lip border, 0 on and inside it.
  double distance_outside(const Eigen::Vector3d& point) const;
  // How far from the meeting line toward its outer border a point lies on its lip: 0 where the
  // lips meet, 1 on the border (larger beyond), for the upper lip when `upper`.
  double across_lip(const Eigen::Vector3d& point, bool upper) const;
};

// The jaw's full opening: the gap it opens between the lips at their middle, millimetres. A yawn
// opens some 40 to 50 mm between the teeth; speech mostly 5 to 15.
constexpr double kFullJawOpeningMm = 35.0;
// How far the upper lip lifts off the lower one at its middle as the lips part: the lower lip
// rides on the jaw, the upper one rises by this as the jaw opens (and parts by it over a still
// jaw), millimetres.
constexpr double kUpperLipPartingMm = 3.0;

struct FeatureFrames {
  Eigen::VectorXf shape;  // the symmetric mesh, 3V
  // The mapped ibug points on it where the landmarks are built from them: a detector's place for
  // each (IbugMesh::moved_ibug_points), else the mapped vertex. The expressions move the mesh
  // where those points see the motion: a closed eye brings the upper lid's points onto the lower
  // lid's.
  std::map<int, Eigen::Vector3d> points;
  EyeFrame left_eye;
  BrowFrame left_brow;
  LipFrame lips;
  // Per vertex, the share of the jaw's motion it follows (lower_face_weight): 0 on the upper
  // lip, 1 on the lower lip and the chin.
  Eigen::VectorXd lower_face;
  // Points on the surface: the left nose wing (its frontal place as the landmarks build it, 1.5 ×
  // ibug 36 - 0.5 × ibug 34), the left cheek over the jaw muscle beyond the mouth corner,
  // and the chin's boss, midway between the lower lip (ibug 58) and the chin (ibug 9).
  Eigen::Vector3d left_nose_wing = Eigen::Vector3d::Zero();
  Eigen::Vector3d left_cheek = Eigen::Vector3d::Zero();
  Eigen::Vector3d chin_boss = Eigen::Vector3d::Zero();
  Eigen::Vector3d jaw_hinge = Eigen::Vector3d::Zero();  // on the midplane
  // The turn of the jaw about the hinge's x axis that lowers the lower lip by kFullJawOpeningMm
  // less the upper lip's parting: the two together open the lips by kFullJawOpeningMm.
  double jaw_opening_angle = 0.0;
  double eye_corner_distance = 0.0;  // outer corners, ibug 37 to 46

  Eigen::Vector3d vertex(int index) const {
    return shape.segment<3>(3 * static_cast<Eigen::Index>(index)).cast<double>();
  }
  const Eigen::Vector3d& point(int ibug) const { return points.at(ibug); }
};

// `point` turned with the jaw by `angle` radians about the hinge's x axis (chin down and back for
// a positive angle).
Eigen::Vector3d turned_with_jaw(const Eigen::Vector3d& point, const Eigen::Vector3d& hinge,
                                double angle);

// Measures the frames on `mesh` (its shape symmetric). Throws std::invalid_argument naming what
// is missing: an ibug point the frames need without a vertex, eye corners or brow ends that do
// not lie apart, lips that are not cut apart.
FeatureFrames measure_feature_frames(const IbugMesh& mesh);

}  // namespace facefit::tools
