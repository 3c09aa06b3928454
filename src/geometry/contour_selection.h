#pragma once

#include "model/camera.h"
#include "model/covered_mesh.h"
#include "model/face_model.h"
#include "model/landmark_arrays.h"
#include "model/pose_matrix.h"

namespace facefit {

// The bindings of the 37 outline landmarks under a pose: for landmark i the candidate of the
// model's contour list i whose image lies farthest out on its side. The image is
// P = camera_matrix·[R | t] applied to the candidate on the current mesh (undivided where the
// projected depth is 0); "out" is the image direction of the model's x axis,
// d = (pose(0,0), pose(1,0)), unscaled: landmarks 0..17 take the smallest d·image, 18..36 the
// largest. Ties keep the earlier candidate and a NaN score never wins. Every list must be
// non-empty.
ContourBindings select_contour_bindings(const FaceModel& model, const CurrentMesh& mesh,
                                        const PoseMatrix& pose, const CameraMatrix& camera_matrix);

// All 117 bindings of a face on `mesh` under `pose`: the outline chosen by the rule above, the
// inner landmarks on their fixed bindings. On a finished fit these are the landmarks its result
// shows, the outline following the silhouette of the fitted mesh.
LandmarkBindings bindings_under_pose(const FaceModel& model, const CurrentMesh& mesh,
                                     const PoseMatrix& pose, const CameraMatrix& camera_matrix);

}  // namespace facefit
