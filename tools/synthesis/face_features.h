#pragma once

// Where the features of the synthetic face sit, in centimetres in the model's frontal (x, y)
// plane (x toward the subject's left, y up, origin at the centre of the head). The landmarks, the
// facial relief and the expression shapes all read these numbers, so an eye that moves here moves
// its landmarks, its socket and its blink together. Features on both sides are given for the +x
// side; the -x side mirrors them.
namespace facefit::tools::face_features {

// Semi-axes of the ellipsoid the head is built on: 15.2 cm ear to ear, 22 cm chin to crown and
// 9.6 cm from the centre of the head to the forehead.
constexpr double kHeadHalfWidth = 7.6;
constexpr double kHeadHalfHeight = 11.0;
constexpr double kHeadHalfDepth = 9.6;

// Eyes: the lids are parabolas between the two corners, the upper one rising 4.5 mm and the lower
// one dropping 3.5 mm at the middle, so an open eye is 8 mm high and 28 mm wide.
constexpr double kEyeCentreX = 3.2;
constexpr double kEyeCentreY = 1.0;
constexpr double kEyeHalfWidth = 1.4;
constexpr double kUpperLidRise = 0.45;
constexpr double kLowerLidDrop = 0.35;

// Height of the upper and lower lid at xi = (x - eye centre x) / kEyeHalfWidth, xi in [-1, 1].
inline double upper_lid_y(double xi) {
  return kEyeCentreY + kUpperLidRise * (1.0 - xi * xi);
}
inline double lower_lid_y(double xi) {
  return kEyeCentreY - kLowerLidDrop * (1.0 - xi * xi);
}

// Brows: 4 cm long, 5 mm thick, arched by 3.5 mm.
constexpr double kBrowCentreX = 3.3;
constexpr double kBrowHalfLength = 2.0;
constexpr double kBrowLowerY = 2.4;
constexpr double kBrowUpperY = 2.9;
constexpr double kBrowArch = 0.35;

// Nose: the ridge runs down the midline from the bridge to the tip; the base spans the nostrils.
constexpr double kNoseBridgeTopY = 1.8;
constexpr double kNoseTipY = -2.7;
constexpr double kNoseBaseY = -3.55;
constexpr double kNoseHalfWidth = 1.7;

// Mouth: a closed mouth whose inner lips are 1.6 mm apart along a horizontal mouth line.
constexpr double kMouthLineY = -6.0;
constexpr double kMouthCornerX = 2.5;
constexpr double kInnerMouthCornerX = 2.2;
constexpr double kInnerLipHalfGap = 0.08;

}  // namespace facefit::tools::face_features
