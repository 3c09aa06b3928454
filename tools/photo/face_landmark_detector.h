#pragma once

#include <string>
#include <vector>

#include <Eigen/Core>
#include <opencv2/core.hpp>

#include "facefit.h"
#include "landmarks/ibug68_adapter.h"
#include "model/camera.h"

// What the photo tools need of a face detector: each face's box, a score, and its points in a
// named layout that says how they become the fit's frame points. dlib's detector with its 68-point
// predictor is one (dlib_face_detector.h); another detector is one class of its own and one line
// in detector_registry.cpp.
namespace facefit::photo {

// The points a detector places on a face, and how they become the 122 frame points of the fit's
// frame record (the layout of the library's landmarks, model/landmark_layout.h).
struct LandmarkLayout {
  std::string name;  // "ibug68"
  int point_count = 0;
  // Writes frame.points from a face's `point_count` points (image pixels); the intrinsics and
  // outputs are left alone.
  void (*set_frame_points)(const std::vector<Eigen::Vector2f>& points, FitFrame& frame) = nullptr;
};

// The 68 points of the ibug 300-W annotation, in its order (entry k is ibug point k + 1), turned
// into frame points by the rules of landmarks/ibug68_adapter.h.
const LandmarkLayout& ibug68_layout();
// The same points as the 68-point tools (landmarks/, landmark_tracking.h) take them; throws
// std::invalid_argument for a list of another length.
tools::Ibug68Points ibug68_points(const std::vector<Eigen::Vector2f>& points);
std::vector<Eigen::Vector2f> point_list(const tools::Ibug68Points& points);

struct DetectedFace {
  cv::Rect2d box;      // image pixels
  double score = 0.0;  // the detector's own measure: larger is surer
  int upsampling = 0;  // how many times the picture was doubled to find it
  const LandmarkLayout* layout = nullptr;
  std::vector<Eigen::Vector2f> points;  // layout->point_count, image pixels (0 at the first pixel)
};

// The frame record of a face: the camera's intrinsics and the frame points its layout makes of
// its points.
FitFrame frame_of_detection(const DetectedFace& face, const CameraIntrinsics& intrinsics);

struct DetectionSettings {
  // When no face is found at the original size, the picture is doubled up to this many times (and
  // only while the doubled picture has at most kMaxSearchedPixels of dlib_face_detector.h): dlib's
  // detector finds no face smaller than about 80 px.
  int max_upsampling = 2;
  // Detect on a picture scaled by this factor (below 1 to save time on large frames); the
  // landmarks are always placed on the full-size picture.
  double detection_scale = 1.0;
};

// A detector keeps scratch state while it scans, so one detector serves one thread at a time.
class FaceLandmarkDetector {
 public:
  virtual ~FaceLandmarkDetector() = default;

  virtual const LandmarkLayout& layout() const = 0;

  // The faces in a BGR or grey picture, surest first, each with layout()'s points.
  virtual std::vector<DetectedFace> detect(const cv::Mat& picture,
                                           const DetectionSettings& settings = {}) const = 0;
};

}  // namespace facefit::photo
