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
#include "photo/fit_overlay.h"
#include "photo/fit_quality.h"
#include "photo/picture_camera.h"

// What the photo and video commands share: a detected face turned into a frame and fitted, its
// JSON, its overlay and the camera options.
namespace facefit::cli {

struct DetectedFaceFit {
  photo::DetectedFace detection;
  FrameFit fit;
  std::optional<photo::FitQuality> quality;  // for an accepted fit
};

// Fits the detection on `handle`; `name` names the face in errors ("photo.jpg face 1").
DetectedFaceFit fit_detected_face(FitHandle handle, const std::shared_ptr<const FaceModel>& model,
                                  const photo::DetectedFace& detection,
                                  const CameraIntrinsics& intrinsics, const std::string& name);

// {"fx", "fy", "cx", "cy", "focal_source", "exif_focal_35mm"}
nlohmann::ordered_json camera_json(const photo::PictureCamera& camera);

// The fit command's fields for the face (its expressions named by `expression_names`), then
// "box", "score", "upsampling", "quality", "detected_points" (the detector's points, as
// pairs in its layout's order) and "fitted_landmarks"
// (117 pairs, image positions, null when not fitted).
nlohmann::ordered_json detected_face_json(const DetectedFaceFit& face, const std::string& name,
                                          const std::vector<std::string>& expression_names);

// The overlay of a fitted face; `fit`, when given, is drawn instead of the face's own fit (the
// smoothed one in a video), with its own landmark projections; the caption keeps the quality of
// the face's own fit, which is what the flag judges.
struct FaceOverlay {
  photo::OverlayFace face;
  std::optional<tools::LandmarkReprojection> reprojection;
  std::optional<photo::FitQuality> quality;
};
// The overlay keeps pointers into `face` (and `fit`): they must outlive it.
void make_face_overlay(FaceOverlay& overlay, const DetectedFaceFit& face,
                       const std::shared_ptr<const FaceModel>& model, const std::string& label,
                       const tools::FittedFace* fit = nullptr);

// --fx, --fy, --cx, --cy and --fov.
void add_camera_options(CLI::App& command, photo::CameraRequest& request);

// --predictor, the dlib shape predictor file.
void add_predictor_option(CLI::App& command, std::string& path);

}  // namespace facefit::cli
