#pragma once

#include <array>
#include <utility>

// Where each landmark sits in the frame record and in the fitter's order. Every piece of code
// that numbers frame points or landmarks takes the numbers from here.
//
// Fitter landmarks (117): 0..36 the face outline, 0..17 down the model's -x side (the subject's
// right) and 18..36 down its +x side, top to bottom; 37..116 the 80 inner landmarks, bound to
// fixed surface points of the model in this order:
//   37..56   brows, 10 per brow (the subject's right brow first): five along the upper edge in
//            increasing x, five back along the lower edge.
//   57..80   eyes, 12 per eye: the corner at smaller x, five upper-lid points, the other corner,
//            five lower-lid points back.
//   81..92   nose: five points down the ridge ending at the tip, seven across the base.
//   93..112  mouth: the outer lip (corner 93, upper 94..98, corner 99, lower 100..104 back), then
//            the inner lip (corner 105, upper 106..108, corner 109, lower 110..112 back).
//   113, 114 the pupils; 115, 116 the sides of the nose bridge.
//
// Frame points (122): 0..112 carry landmarks 0..112, 115..118 carry landmarks 113..116; frame
// points 113, 114 and 119..121 are not read.
namespace facefit {

// An inclusive range of landmark (or frame point) numbers.
struct LandmarkRange {
  int first;
  int last;
  constexpr int count() const { return last - first + 1; }
  constexpr bool contains(int index) const { return first <= index && index <= last; }
};

constexpr int kFramePointCount = 122;
constexpr int kLandmarkCount = 117;

constexpr LandmarkRange kContourLandmarks{0, 36};
constexpr LandmarkRange kRightContourLandmarks{0, 17};  // the model's -x side
constexpr LandmarkRange kLeftContourLandmarks{18, 36};  // the model's +x side
constexpr LandmarkRange kInnerLandmarks{37, 116};

constexpr int kContourLandmarkCount = kContourLandmarks.count();
constexpr int kFirstInnerLandmark = kInnerLandmarks.first;
constexpr int kInnerLandmarkCount = kInnerLandmarks.count();

constexpr LandmarkRange kBrowLandmarks{37, 56};
constexpr LandmarkRange kEyeLandmarks{57, 80};
constexpr LandmarkRange kNoseLandmarks{81, 92};
constexpr LandmarkRange kMouthLandmarks{93, 112};
constexpr LandmarkRange kPupilLandmarks{113, 114};
constexpr LandmarkRange kNoseBridgeSideLandmarks{115, 116};

// Landmark pairs whose image difference the expression fit matches as well: the three inner-lip
// pairs about 109 and the upper/lower lid pairs at the same x of each eye (about 63 and 75), so
// the openings follow the observation.
constexpr std::array<std::pair<int, int>, 13> kLandmarkPairs{{{106, 112},
                                                              {107, 111},
                                                              {108, 110},
                                                              {58, 68},
                                                              {59, 67},
                                                              {60, 66},
                                                              {61, 65},
                                                              {62, 64},
                                                              {70, 80},
                                                              {71, 79},
                                                              {72, 78},
                                                              {73, 77},
                                                              {74, 76}}};

// Landmarks 0..112 sit at the frame point of the same number, 113..116 two points later.
constexpr int kDirectlyMappedLandmarks = 113;
constexpr int kShiftedPointOffset = 2;

// The frame points the fit does not read.
constexpr std::array<int, 5> kUnusedFramePoints = {113, 114, 119, 120, 121};

// Frame point that carries fitter landmark `landmark` (0..116).
constexpr int frame_point_of_landmark(int landmark) {
  return landmark < kDirectlyMappedLandmarks ? landmark : landmark + kShiftedPointOffset;
}

}  // namespace facefit
