#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "cli/frame_fit.h"
#include "facefit.h"
#include "model/face_model.h"
#include "photo/face_landmark_detector.h"
#include "photo/fit_quality.h"
#include "photo/photo_overlay.h"
#include "photo/picture_camera.h"

// What the photo and video commands share: a detected face turned into a frame and fitted, its
// JSON, its overlay and the camera options.
namespace facefit::cli {

struct DetectedFaceFit {
  photo::DetectedFace detection;
  FrameFit fit;
  std::optional<photo::FitQuality> quality;  // for an accepted fit
};

// Fits the detection on `handle` and judges it with `evidence` (photo::detection_evidence);
// `name` names the face in errors ("photo.jpg face 1").
DetectedFaceFit fit_detected_face(FitHandle handle, const std::shared_ptr<const FaceModel>& model,
                                  const photo::DetectedFace& detection,
                                  const photo::FaceEvidence& evidence,
                                  const CameraIntrinsics& intrinsics, const std::string& name);

// {"fx", "fy", "cx", "cy", "focal_source", "exif_focal_35mm"}
nlohmann::ordered_json camera_json(const photo::PictureCamera& camera);

// The fit command's fields for the face (its expressions named by `expression_names`), then
// "box", "score", "upsampling", "quality", "detected_points" (the detector's points, as
// pairs in its layout's order) and "fitted_landmarks"
// (117 pairs, image positions, null when not fitted).
nlohmann::ordered_json detected_face_json(const DetectedFaceFit& face, const std::string& name,
                                          const std::vector<std::string>& expression_names);

// The face as the picture's overlay draws it (photo_overlay.h); it points into `face`.
photo::PictureFace picture_face(const DetectedFaceFit& face);

// --fx, --fy, --cx, --cy and --fov.
void add_camera_options(CLI::App& command, photo::CameraRequest& request);

// --predictor, the dlib shape predictor file.
void add_predictor_option(CLI::App& command, std::string& path);

}  // namespace facefit::cli
