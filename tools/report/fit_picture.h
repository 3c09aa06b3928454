#pragma once

#include <memory>
#include <string>

#include "facefit.h"
#include "model/face_model.h"
#include "report/fit_report.h"

namespace facefit::tools {

// What one picture of a fit shows.
struct FitPictureInput {
  std::shared_ptr<const FaceModel> model;  // meets the fitter's contract
  const FitFrame* frame = nullptr;         // the frame as fitted (intrinsics and points)
  const FittedFace* fit = nullptr;
  std::string title;  // names the frame in the caption, e.g. its file
};

// An SVG picture of a fit, drawn in the frame's pixel coordinates: the projected wireframe of the
// fitted mesh with back faces culled, the observed landmarks as filled dots, their fitted
// projections as rings with a line from each to its observation, outline and inner landmarks in
// different colours, and a caption with the head pose and the landmark RMS. A frame the library
// did not fit shows its observed landmarks only. The image is 2·cx by 2·cy for a pinhole camera
// with a positive principal point, otherwise the landmarks' bounding box with a margin (a
// scaled-orthographic frame's points are relative to the image centre).
//
// Every landmark mark carries a class: "observed contour", "observed inner", "fitted contour",
// "fitted inner", and the lines "residual". Throws std::invalid_argument for a model with a
// triangle whose vertex is not in the mesh.
std::string fit_picture_svg(const FitPictureInput& input);

}  // namespace facefit::tools
