/*
 * Carries one face from detection to output: fit_detected_face produces a DetectedFaceFit, which
 * detected_face_json and make_face_overlay then read without changing it. Whether the fit holds a
 * reprojection decides much of what follows: quality is computed from it, and the JSON has null
 * landmarks without it. The overlay mostly points at data held elsewhere, partly in the
 * FaceOverlay itself. The option functions bind command-line values to variables of the caller,
 * which must still exist when the command line is parsed.
 */
#include "cli/photo_face_fit.h"

#include <vector>

#include "report/fit_report.h"

namespace facefit::cli {
namespace {

// Starting from an explicit array makes a count of 0 give [] rather than null.
nlohmann::ordered_json point_list(const Eigen::Vector2f* points, std::size_t count) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < count; ++i) {
    list.push_back({points[i].x(), points[i].y()});
  }
  return list;
}

// Null for a face without quality; otherwise the bound is written beside relative_rms, so a reader
// of the JSON needs no other source for it.
nlohmann::ordered_json quality_json(const std::optional<photo::FitQuality>& quality) {
  if (!quality) {
    return nullptr;
  }
  return {{"reprojection_rms_px", quality->rms_px},
          {"face_size_px", quality->face_size_px},
          {"relative_rms", quality->relative_rms},
          {"poor_fit", quality->poor},
          {"poor_fit_bound", photo::kPoorFitRelativeRms}};
}

}  // namespace

DetectedFaceFit fit_detected_face(FitHandle handle, const std::shared_ptr<const FaceModel>& model,
                                  const photo::DetectedFace& detection,
                                  const CameraIntrinsics& intrinsics, const std::string& name) {
  DetectedFaceFit face;
  face.detection = detection;
  face.fit =
      fit_frame_source(handle, {name, photo::frame_of_detection(detection, intrinsics), ""}, model);
  // Without a reprojection the quality stays empty, and quality_json turns that into null.
  if (face.fit.reprojection) {
    face.quality = photo::fit_quality(*face.fit.reprojection);
  }
  return face;
}

// The exif_focal_35mm key is present either way, with null when the camera has no such value.
nlohmann::ordered_json camera_json(const photo::PictureCamera& camera) {
  return {
      {"fx", camera.intrinsics.fx},
      {"fy", camera.intrinsics.fy},
      {"cx", camera.intrinsics.cx},
      {"cy", camera.intrinsics.cy},
      {"focal_source", camera.focal_source},
      {"exif_focal_35mm", camera.exif_focal_35mm ? nlohmann::ordered_json(*camera.exif_focal_35mm)
                                                 : nlohmann::ordered_json()}};
}

nlohmann::ordered_json detected_face_json(const DetectedFaceFit& face, const std::string& name,
                                          const std::vector<std::string>& expression_names) {
  // ordered_json keeps insertion order, so the order of the statements below is the order of the
  // keys in the output.
  nlohmann::ordered_json json =
      fit_result_json({name, face.fit.fitted, ""}, face.fit, nullptr, expression_names);
  const cv::Rect2d& box = face.detection.box;
  json["box"] = {box.x, box.y, box.width, box.height};
  json["score"] = face.detection.score;
  json["upsampling"] = face.detection.upsampling;
  json["quality"] = quality_json(face.quality);
  json["detected_points"] = point_list(face.detection.points.data(), face.detection.points.size());
  json["fitted_landmarks"] = face.fit.reprojection
                                 ? point_list(face.fit.reprojection->projected_px.data(),
                                              face.fit.reprojection->projected_px.size())
                                 : nlohmann::ordered_json();
  return json;
}

// The result points into itself, at its own reprojection and quality, so fill it where it will be
// used: a copy would still point at the original.
void make_face_overlay(FaceOverlay& overlay, const DetectedFaceFit& face,
                       const std::shared_ptr<const FaceModel>& model, const std::string& label,
                       const tools::FittedFace* fit) {
  // Resets what a previous face left behind when the overlay is reused.
  overlay.face = {};
  overlay.face.model = model;
  overlay.face.frame = &face.fit.fitted;
  overlay.face.detected_points = &face.detection.points;
  overlay.face.box = face.detection.box;
  overlay.face.label = label;
  overlay.quality = face.quality;
  if (fit == nullptr) {
    overlay.face.fit = &face.fit.face;
    overlay.reprojection = face.fit.reprojection;
  } else {
    overlay.face.fit = fit;
    // A given fit that was not accepted gets no projections; those of the face's own fit would not
    // belong to what is drawn.
    overlay.reprojection.reset();
    if (fit->accepted) {
      overlay.reprojection = tools::reproject_landmarks(
          model, face.fit.fitted, fit->pose,
          tools::face_mesh(*model, fit->identity_coeffs, fit->expression_coeffs));
    }
  }
  // Taken last, once both optionals hold their final values.
  overlay.face.reprojection = overlay.reprojection ? &*overlay.reprojection : nullptr;
  overlay.face.quality = overlay.quality ? &*overlay.quality : nullptr;
}

void add_camera_options(CLI::App& command, photo::CameraRequest& request) {
  command.add_option("--fx", request.fx, "Focal length along x, pixels")->type_name("F");
  command.add_option("--fy", request.fy, "Focal length along y, pixels (default: fx)")
      ->type_name("F");
  command.add_option("--cx", request.cx, "Principal point x, pixels (default: the centre)")
      ->type_name("X");
  command.add_option("--cy", request.cy, "Principal point y, pixels (default: the centre)")
      ->type_name("Y");
  command
      .add_option("--fov", request.horizontal_fov_degrees,
                  "Horizontal field of view, degrees, when --fx/--fy are not given (default: the "
                  "EXIF 35-mm focal length, else fx = the image width)")
      ->type_name("DEG");
}

// The help shows the value `path` holds at this call, so the caller sets its default first.
void add_predictor_option(CLI::App& command, std::string& path) {
  command.add_option("--predictor", path, "dlib's 68-point shape predictor (Debian libdlib-data)")
      ->capture_default_str()
      ->type_name("FILE");
}

}  // namespace facefit::cli
