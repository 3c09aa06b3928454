#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "facefit.h"
#include "model/face_model.h"
#include "photo/face_landmark_detector.h"
#include "photo/fit_overlay.h"
#include "photo/fit_quality.h"
#include "report/fit_report.h"

// The overlay of a whole picture as `facefit photo --overlay` draws it, for every front end that
// shows a picture's fits: the composition (numbering, inset, legend and labels) lives here.
namespace facefit::photo {

// One face of a picture as found and fitted. The overlay reads through the pointers: they must
// outlive the drawing.
struct PictureFace {
  const DetectedFace* detection = nullptr;  // the box and points; null for given points
  const FitFrame* fitted = nullptr;         // the frame record after the fit
  const tools::FittedFace* fit = nullptr;
  const tools::LandmarkReprojection* reprojection = nullptr;  // for an accepted fit
  const FitQuality* quality = nullptr;                        // for an accepted fit
};

// Draws every face's fit on the BGR picture (surest face first), each numbered by its box (1, 2,
// ...); an enlarged inset of the first face when it is small next to the picture, in the top
// corner away from it; and along the bottom one legend line and the faces' compact labels, as
// many to a line as the width holds ("no face found" when there is none). The picture keeps its
// size.
void draw_picture_faces(cv::Mat& picture, const std::shared_ptr<const FaceModel>& model,
                        const std::vector<PictureFace>& faces);

// The caption's lines: the legend, then the labels joined as many to a line as fit `width` pixels
// in the caption's font at `scale`.
std::vector<std::string> caption_lines(const std::string& legend,
                                       const std::vector<std::string>& labels, int width,
                                       double scale);

}  // namespace facefit::photo
