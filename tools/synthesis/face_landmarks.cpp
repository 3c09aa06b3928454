#include "synthesis/face_landmarks.h"

#include "synthesis/face_features.h"

namespace facefit::tools {
namespace {

using namespace face_features;
using LandmarkList = std::vector<Eigen::Vector2d>;

constexpr double kSides[2] = {-1.0, 1.0};  // the -x (subject's right) feature first

double brow_arch(double x, double side) {
  const double xi = (x - side * kBrowCentreX) / kBrowHalfLength;
  return kBrowArch * (1.0 - xi * xi);
}

// Per brow: five points along its upper edge in increasing x, then five along its lower edge back.
void add_brows(LandmarkList& landmarks) {
  for (const double side : kSides) {
    const double centre = side * kBrowCentreX;
    for (int k = 0; k < 5; ++k) {
      const double x = centre + (k - 2) * 1.0;
      landmarks.emplace_back(x, kBrowUpperY + brow_arch(x, side));
    }
    for (int k = 0; k < 5; ++k) {
      const double x = centre + (2 - k) * 0.9;
      landmarks.emplace_back(x, kBrowLowerY + 0.8 * brow_arch(x, side));
    }
  }
}

// Per eye: the corner at smaller x, five upper-lid points toward the other corner, that corner,
// and five lower-lid points back, each below the upper-lid point with the same x, so the k-th
// upper and the k-th-from-last lower point pair up across the eye.
void add_eyes(LandmarkList& landmarks) {
  constexpr double kLidSteps[5] = {-2.0 / 3.0, -1.0 / 3.0, 0.0, 1.0 / 3.0, 2.0 / 3.0};
  for (const double side : kSides) {
    const double centre = side * kEyeCentreX;
    landmarks.emplace_back(centre - kEyeHalfWidth, kEyeCentreY);
    for (const double xi : kLidSteps) {
      landmarks.emplace_back(centre + xi * kEyeHalfWidth, upper_lid_y(xi));
    }
    landmarks.emplace_back(centre + kEyeHalfWidth, kEyeCentreY);
    for (int k = 4; k >= 0; --k) {
      landmarks.emplace_back(centre + kLidSteps[k] * kEyeHalfWidth, lower_lid_y(kLidSteps[k]));
    }
  }
}

// Five points down the ridge ending at the tip, then seven across the base from -x to +x.
void add_nose(LandmarkList& landmarks) {
  constexpr double kRidgeY[5] = {1.3, 0.3, -0.7, -1.7, kNoseTipY};
  for (const double y : kRidgeY) {
    landmarks.emplace_back(0.0, y);
  }
  constexpr double kBaseX[7] = {-1.0, -0.68, -0.35, 0.0, 0.35, 0.68, 1.0};
  constexpr double kBaseRise[7] = {0.55, 0.25, 0.05, 0.0, 0.05, 0.25, 0.55};
  for (int k = 0; k < 7; ++k) {
    landmarks.emplace_back(kBaseX[k] * kNoseHalfWidth, kNoseBaseY + kBaseRise[k]);
  }
}

// Outer lip: corner at -x, five upper points, corner at +x, five lower points back. Inner lip:
// corner, three upper points, corner, three lower points back, each below its upper partner.
void add_mouth(LandmarkList& landmarks) {
  constexpr double kOuterX[5] = {-1.7, -0.8, 0.0, 0.8, 1.7};
  constexpr double kOuterUpperY[5] = {-5.65, -5.35, -5.45, -5.35, -5.65};  // Cupid's bow
  constexpr double kOuterLowerY[5] = {-6.45, -6.8, -6.85, -6.8, -6.45};
  landmarks.emplace_back(-kMouthCornerX, kMouthLineY);
  for (int k = 0; k < 5; ++k) {
    landmarks.emplace_back(kOuterX[k], kOuterUpperY[k]);
  }
  landmarks.emplace_back(kMouthCornerX, kMouthLineY);
  for (int k = 4; k >= 0; --k) {
    landmarks.emplace_back(kOuterX[k], kOuterLowerY[k]);
  }
  constexpr double kInnerX[3] = {-1.0, 0.0, 1.0};
  landmarks.emplace_back(-kInnerMouthCornerX, kMouthLineY);
  for (const double x : kInnerX) {
    landmarks.emplace_back(x, kMouthLineY + kInnerLipHalfGap);
  }
  landmarks.emplace_back(kInnerMouthCornerX, kMouthLineY);
  for (int k = 2; k >= 0; --k) {
    landmarks.emplace_back(kInnerX[k], kMouthLineY - kInnerLipHalfGap);
  }
}

// The two pupils, then two points on the sides of the nose bridge.
void add_pupils_and_bridge(LandmarkList& landmarks) {
  for (const double side : kSides) {
    landmarks.emplace_back(side * kEyeCentreX, kEyeCentreY);
  }
  for (const double side : kSides) {
    landmarks.emplace_back(side * 0.9, 0.9);
  }
}

// The outline landmarks of each side run from the temple (25 degrees above the horizontal through
// the front) down to the chin (55 degrees below). Each one's candidates lie on one horizontal
// circle of the head, because the fitter ranks them along the image of the model's x axis: on
// such a circle the point farthest out in x is the silhouette, whichever way the head turns.
constexpr int kNegativeSideLists = 18;
constexpr double kTempleLatitude = 25.0;
constexpr double kChinLatitude = -55.0;

constexpr double kOutermostCandidateAngle = 122.0;
constexpr double kInnermostCandidateAngle = 46.0;

}  // namespace

std::array<Eigen::Vector2d, kSyntheticInnerLandmarkCount> inner_landmark_targets() {
  LandmarkList landmarks;
  add_brows(landmarks);
  add_eyes(landmarks);
  add_nose(landmarks);
  add_mouth(landmarks);
  add_pupils_and_bridge(landmarks);
  std::array<Eigen::Vector2d, kSyntheticInnerLandmarkCount> targets;
  std::copy(landmarks.begin(), landmarks.end(), targets.begin());
  return targets;
}

std::vector<SurfacePoint> fixed_landmark_bindings(const SurfaceGrid& grid) {
  std::vector<SurfacePoint> bindings;
  for (const Eigen::Vector2d& target : inner_landmark_targets()) {
    bindings.push_back(grid.locate(frontal_parameter(target.x(), target.y())));
  }
  return bindings;
}

double contour_latitude_degrees(int list) {
  const bool negative_side = list < kNegativeSideLists;
  const int index = negative_side ? list : list - kNegativeSideLists;
  const int count =
      negative_side ? kNegativeSideLists : kSyntheticContourListCount - kNegativeSideLists;
  return kTempleLatitude + (kChinLatitude - kTempleLatitude) * index / (count - 1);
}

double contour_candidate_angle_degrees(int candidate) {
  return kOutermostCandidateAngle - candidate *
                                        (kOutermostCandidateAngle - kInnermostCandidateAngle) /
                                        (kSyntheticContourCandidateCount - 1);
}

std::vector<ContourCandidates> contour_candidate_lists(const SurfaceGrid& grid) {
  std::vector<ContourCandidates> lists(kSyntheticContourListCount);
  for (int list = 0; list < kSyntheticContourListCount; ++list) {
    for (int candidate = 0; candidate < kSyntheticContourCandidateCount; ++candidate) {
      const double side = list < kNegativeSideLists ? -1.0 : 1.0;
      lists[list].push_back(grid.locate(latitude_parameter(
          contour_latitude_degrees(list), side * contour_candidate_angle_degrees(candidate))));
    }
  }
  return lists;
}

}  // namespace facefit::tools
