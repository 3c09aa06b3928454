#pragma once

#include <Eigen/Core>

#include "expressions/feature_frames.h"

// The displacements of the localised expressions at one vertex, in millimetres at coefficient 1,
// which is the full natural motion: the eye fully closed, the jaw fully open. One-sided shapes
// are written for the subject's left (+x); the set mirrors them for the right side. Each is
// smooth and moves only its own part of the face.
namespace facefit::tools::expression_shapes {

// A vertex of the symmetric mesh and the share of the jaw's motion it follows.
struct VertexSample {
  Eigen::Vector3d position;
  double lower_face = 0.0;
};

using Shape = Eigen::Vector3d (*)(const FeatureFrames&, const VertexSample&);

// Eyes (left): the upper lid down onto the lower lid; the upper lid raised; the lower lid raised.
Eigen::Vector3d eye_blink(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d eye_wide(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d eye_squint(const FeatureFrames& frames, const VertexSample& sample);
// The cheek below the eye raised, pushing the lower lid up.
Eigen::Vector3d cheek_squint(const FeatureFrames& frames, const VertexSample& sample);

// Brows (left): lowered and drawn in; inner end raised; outer end raised; outer end lowered.
Eigen::Vector3d brow_down(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d brow_inner_up(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d brow_outer_up(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d brow_outer_down(const FeatureFrames& frames, const VertexSample& sample);

// Nose: the left wing and the skin beside it raised; the left wing pushed out (the set adds the
// right wing's mirror image).
Eigen::Vector3d nose_sneer(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d nose_flare_half(const FeatureFrames& frames, const VertexSample& sample);

// The left mouth corner: up, out and back; down; back into the cheek; out and down.
Eigen::Vector3d mouth_smile(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_frown(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_dimple(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_stretch(const FeatureFrames& frames, const VertexSample& sample);
// The left half of the lips: pressed together; upper lip raised; lower lip lowered.
Eigen::Vector3d mouth_press(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_upper_up(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_lower_down(const FeatureFrames& frames, const VertexSample& sample);
// The whole mouth moved to the subject's left.
Eigen::Vector3d mouth_left(const FeatureFrames& frames, const VertexSample& sample);

// Both lips (symmetric): parted; closed over an open jaw; rounded and opened; pushed forward and
// narrowed; rolled in (upper, lower); the upper lip pushed up; the chin and lower lip raised.
Eigen::Vector3d lips_apart(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_close(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_funnel(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_pucker(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_roll_upper(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_roll_lower(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_shrug_upper(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d mouth_shrug_lower(const FeatureFrames& frames, const VertexSample& sample);
// The left cheek puffed out (the set adds the right cheek's mirror image).
Eigen::Vector3d cheek_puff_half(const FeatureFrames& frames, const VertexSample& sample);

// The jaw: opened by turning about its hinge; pushed forward; moved to the subject's left.
Eigen::Vector3d jaw_open(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d jaw_forward(const FeatureFrames& frames, const VertexSample& sample);
Eigen::Vector3d jaw_left(const FeatureFrames& frames, const VertexSample& sample);

}  // namespace facefit::tools::expression_shapes
