#pragma once

#include "facefit.h"
#include "landmarks/ibug68_adapter.h"
#include "landmarks/mesh_landmarks.h"
#include "model/camera.h"
#include "model/pose_matrix.h"

// The 68 points a detector following the ibug layout would report for a known face: what the
// checks of the 68-point path feed the adapter.
namespace facefit::tools {

// `face.shape` is the face's own mesh in model space. Mapped ibug points are their vertices
// projected by `pose` and `camera`. A jaw point is the silhouette at its height: of the band
// through the face's own mesh at the point's jaw fraction (ibug68_constructions.h), the candidate
// farthest out on its side in the image (along the image of the model's x axis), so a turned head
// shows its turned outline. The chin (ibug 9) is the lowest point of the chin in the image (see
// chin_point in the source), as a detector marks it, not the mapped chin vertex. Points without a
// vertex and not on the jaw (the SFM's inner-lip corners 61, 65) get the inner-lip corner rules'
// positions.
Ibug68Points project_ibug68(const IbugMesh& face, const PoseMatrix& pose,
                            const CameraIntrinsics& camera);

}  // namespace facefit::tools
