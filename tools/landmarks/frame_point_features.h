#pragma once

#include <array>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "model/landmark_layout.h"

// Which facial feature each of the 122 frame points is, and the geometric rules that any face in
// the layout obeys. docs/landmarks.md shows the same table; a test keeps the two equal.
namespace facefit::tools {

enum class FacialFeature {
  right_outline,  // the subject's right: the model's -x side, the image's left in a frontal view
  left_outline,
  right_brow,
  left_brow,
  right_eye,
  left_eye,
  nose_ridge,
  nose_base,
  outer_lip,
  inner_lip,
  right_pupil,
  left_pupil,
  nose_bridge_side,
  unused,
};

struct FramePointFeature {
  FacialFeature feature = FacialFeature::unused;
  int landmark = -1;        // the fitter landmark it becomes, -1 when the fit does not read it
  std::string description;  // "right eye, upper lid 2 of 5", ...
};

// The 122 frame points in order.
const std::array<FramePointFeature, kFramePointCount>& frame_point_features();

const char* feature_name(FacialFeature feature);

// Landmark positions of one face in its own frontal frame: x toward the subject's left, y up (a
// frontal image point (u, v) is (u, -v); a model point is its (x, y)). Lists what breaks the
// layout's rules: the subject's right features at smaller x than the left ones, each outline side
// running down from the temple to the chin, brows above eyes, each eye's corners at its ends with
// the pupil inside it, the upper partner of each lid and lip pair above the lower one, the nose
// ridge running down to the tip above the base, the base and the lip corners in increasing x, the
// mouth below the nose, the bridge sides between the eyes. `tolerance` (in the positions' units)
// absorbs near-ties such as a closed mouth's inner lips. Empty when the face follows the layout.
std::vector<std::string> layout_violations(const std::array<Eigen::Vector2d, kLandmarkCount>& face,
                                           double tolerance);

// The landmarks as the fit reads them from 122 frame points (x, y pixel pairs, frame point order),
// turned into the frontal frame above.
std::array<Eigen::Vector2d, kLandmarkCount> landmarks_read_from_frame_points(const float* points);

}  // namespace facefit::tools
