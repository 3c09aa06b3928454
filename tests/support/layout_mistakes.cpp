/*
 * Lists ways of filling a frame's points wrongly, each a name for messages and a function that
 * damages a correct point array in place. Apply one mistake to a fresh copy of a frame, since they
 * do not undo themselves.
 */
#include "support/layout_mistakes.h"

#include <utility>

#include "model/landmark_layout.h"

namespace facefit::testing {
namespace {

void move_point(float* points, int from, int to) {
  points[2 * to] = points[2 * from];
  points[2 * to + 1] = points[2 * from + 1];
}

void reverse_points(float* points, const LandmarkRange& range) {
  // Both ends belong to the range, and a middle point stays put. The range must map to consecutive
  // frame points.
  for (int a = frame_point_of_landmark(range.first), b = frame_point_of_landmark(range.last); a < b;
       ++a, --b) {
    std::swap(points[2 * a], points[2 * b]);
    std::swap(points[2 * a + 1], points[2 * b + 1]);
  }
}

}  // namespace

const std::vector<LayoutMistake>& layout_mistakes() {
  // The block behind the two unused points 113, 114: the frame points that carry the pupils and
  // the bridge sides (115..118).
  static const int first = frame_point_of_landmark(kPupilLandmarks.first);
  static const int last = frame_point_of_landmark(kNoseBridgeSideLandmarks.last);
  static const std::vector<LayoutMistake> mistakes = {
      {"points " + std::to_string(first) + ".." + std::to_string(last) + " written two early",
       [](float* p) {
         // Ascending, so each source is read before it is overwritten: 115 goes to 113, and only
         // later does 117 go to 115.
         for (int point = first - kShiftedPointOffset; point <= last - kShiftedPointOffset;
              ++point) {
           move_point(p, point + kShiftedPointOffset, point);
         }
       }},
      {"points " + std::to_string(first - kShiftedPointOffset) + ".." + std::to_string(last) +
           " shifted up by two",
       [](float* p) {
         // Descending for the same reason: 118 goes to 120 before 116 lands on 118.
         for (int point = last; point >= first - kShiftedPointOffset; --point) {
           move_point(p, point, point + kShiftedPointOffset);
         }
       }},
      {"right outline reversed", [](float* p) { reverse_points(p, kRightContourLandmarks); }},
      {"left outline reversed", [](float* p) { reverse_points(p, kLeftContourLandmarks); }},
      {"image mirrored (the subject's right and left swapped)",
       [](float* p) {
         // Mirrors about x = 0, so x = 100 becomes -100, while y and the point numbers stay.
         for (int point = 0; point < kFramePointCount; ++point)
           p[2 * point] = -p[2 * point];
       }},
  };
  return mistakes;
}

}  // namespace facefit::testing
