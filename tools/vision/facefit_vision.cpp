/*
 * Wraps the photo tools in a C interface of opaque handles, plain arrays and status codes. Entry
 * points check their arguments first, and those whose work may throw run it inside
 * status_boundary. Pixels are RGB outside and BGR inside, so pictures are converted on the way in
 * and out. Detected faces go out as flat records, and the caller can pass them back with fitted
 * frames to be drawn. Handles own their objects until the matching close call.
 */
#include "vision/facefit_vision.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "companion/fittable_model_file.h"
#include "interface/status_boundary.h"
#include "photo/dlib_face_detector.h"
#include "photo/fit_overlay.h"
#include "photo/fit_quality.h"
#include "photo/photo_overlay.h"
#include "photo/picture_camera.h"
#include "photo/picture_file.h"
#include "report/fit_report.h"
#include "report/triangle_indices.h"

struct FitvDetector {
  facefit::photo::DlibFaceDetector detector;
};

struct FitvPicture {
  facefit::photo::PictureFile file;
};

struct FitvModel {
  std::shared_ptr<const facefit::FaceModel> model;
};

namespace {

namespace photo = facefit::photo;

// Above this the detector's doubling would ask for pictures beyond what OpenCV indexes.
constexpr int kMaxUpsampling = 4;

// Lets FITV_DetectorOpen tell a file that cannot be opened from one that opens but holds no usable
// predictor.
bool readable(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) {
    return false;
  }
  std::fclose(file);
  return true;
}

// A caller's RGB buffer seen as an OpenCV picture, without a copy.
cv::Mat rgb_view(const unsigned char* rgb, int width, int height) {
  // cv::Mat has no constructor for const data, hence the cast. A view of a const buffer must only
  // be read, and the buffer must outlive the view.
  return cv::Mat(height, width, CV_8UC3, const_cast<unsigned char*>(rgb));
}

cv::Mat bgr_copy(const unsigned char* rgb, int width, int height) {
  cv::Mat bgr;
  cv::cvtColor(rgb_view(rgb, width, height), bgr, cv::COLOR_RGB2BGR);
  return bgr;
}

// Needs a size of at least 1, which FITV_ChooseCamera checks; 0 would wrap around in size - 1.
// Longer text is cut and still terminated: "default" in 4 bytes becomes "def", and 1 byte holds
// only the terminator.
void copy_text(const std::string& text, char* buffer, int size) {
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(size - 1));
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

// A plain double has no empty state, so NaN marks a value not given. Zero and negative numbers
// pass through as given and are left to choose_camera.
std::optional<double> given(double value) {
  return std::isnan(value) ? std::nullopt : std::optional<double>(value);
}

// Rebuilds the detector's own type from the flat record, so that a face handed back by the caller
// can be drawn like a fresh one.
photo::DetectedFace detected_face(const FitvFace& face) {
  photo::DetectedFace detected;
  detected.box = cv::Rect2d(face.box[0], face.box[1], face.box[2], face.box[3]);
  detected.score = face.score;
  detected.upsampling = face.upsampling;
  detected.layout = &photo::ibug68_layout();
  for (int k = 0; k < 68; ++k) {
    detected.points.emplace_back(face.points[2 * k], face.points[2 * k + 1]);
  }
  return detected;
}

FitvFace vision_face(const photo::DetectedFace& detected) {
  FitvFace face{};
  face.box[0] = detected.box.x;
  face.box[1] = detected.box.y;
  face.box[2] = detected.box.width;
  face.box[3] = detected.box.height;
  face.score = detected.score;
  face.upsampling = detected.upsampling;
  // Indexes without a check, so the detection must hold at least 68 points. Point 67 fills
  // elements 134 and 135, the last two of the array.
  for (int k = 0; k < 68; ++k) {
    face.points[2 * k] = detected.points[static_cast<std::size_t>(k)].x();
    face.points[2 * k + 1] = detected.points[static_cast<std::size_t>(k)].y();
  }
  return face;
}

// What the overlay of one face draws, held together so the overlay's pointers stay valid.
struct DrawnFace {
  FitFrame frame{};
  facefit::tools::FittedFace fit;
  std::optional<facefit::tools::LandmarkReprojection> reprojection;
  std::optional<photo::FitQuality> quality;
  std::optional<photo::DetectedFace> detection;
};

// A frame that was not fitted leaves the reprojection and quality empty, which overlay_of turns
// into null pointers.
void measure(DrawnFace& face, const std::shared_ptr<const facefit::FaceModel>& model) {
  face.fit = facefit::tools::fitted_face(face.frame);
  if (face.fit.accepted) {
    face.reprojection = facefit::tools::reproject_landmarks(
        model, face.frame, face.fit.pose,
        facefit::tools::face_mesh(*model, face.fit.identity_coeffs, face.fit.expression_coeffs));
    face.quality = photo::fit_quality(*face.reprojection);
  }
}

// The result points into `face` and copies little of it, so `face` must neither move nor be
// destroyed before the overlay is drawn. Labels count from 1: index 0 is drawn as "1".
photo::OverlayFace overlay_of(const DrawnFace& face,
                              const std::shared_ptr<const facefit::FaceModel>& model,
                              std::size_t index) {
  photo::OverlayFace overlay;
  overlay.model = model;
  overlay.frame = &face.frame;
  overlay.fit = &face.fit;
  overlay.reprojection = face.reprojection ? &*face.reprojection : nullptr;
  overlay.quality = face.quality ? &*face.quality : nullptr;
  if (face.detection) {
    overlay.detected_points = &face.detection->points;
    overlay.box = face.detection->box;
  }
  overlay.label = std::to_string(index + 1);
  return overlay;
}

}  // namespace

extern "C" int FITV_DetectorOpen(FitvDetectorHandle* detector_out, const char* predictor_path) {
  if (detector_out == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *detector_out = nullptr;
  const std::string path =
      predictor_path != nullptr ? predictor_path : photo::kDefaultShapePredictorPath;
  return facefit::status_boundary([&] {
    if (!readable(path.c_str())) {
      return FIT_ERROR_CANNOT_OPEN;
    }
    // The file has already opened, so a runtime_error here is taken to mean wrong content. Other
    // exceptions, such as bad_alloc, go on to status_boundary.
    try {
      *detector_out = new FitvDetector{photo::DlibFaceDetector(path)};
    } catch (const std::runtime_error&) {
      return FIT_ERROR_INVALID_MODEL;
    }
    return FIT_OK;
  });
}

extern "C" int FITV_DetectorClose(FitvDetectorHandle* detector_ref) {
  if (detector_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  // Deleting null does nothing, so closing the same variable twice is harmless. Other copies of
  // the handle dangle after this.
  delete *detector_ref;
  *detector_ref = nullptr;
  return FIT_OK;
}

extern "C" int FITV_DetectFaces(FitvDetectorHandle detector, const unsigned char* rgb, int width,
                                int height, int max_upsampling, FitvFace* faces, int capacity,
                                int* face_count) {
  // A null `faces` is allowed when the capacity is 0, which lets a caller ask for the count alone.
  if (detector == nullptr || rgb == nullptr || face_count == nullptr || width < 1 || height < 1 ||
      capacity < 0 || (capacity > 0 && faces == nullptr) || max_upsampling < 0 ||
      max_upsampling > kMaxUpsampling) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    photo::DetectionSettings settings;
    settings.max_upsampling = max_upsampling;
    const std::vector<photo::DetectedFace> found =
        detector->detector.detect(bgr_copy(rgb, width, height), settings);
    *face_count = static_cast<int>(found.size());
    // The count above is not cut to the capacity: with 5 faces found and room for 3, three are
    // written and *face_count is 5.
    for (std::size_t i = 0; i < found.size() && i < static_cast<std::size_t>(capacity); ++i) {
      faces[i] = vision_face(found[i]);
    }
    return FIT_OK;
  });
}

extern "C" int FITV_PictureOpen(FitvPictureHandle* picture_out, const char* path) {
  if (picture_out == nullptr || path == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *picture_out = nullptr;
  return facefit::status_boundary([&] {
    try {
      *picture_out = new FitvPicture{photo::read_picture_file(path)};
    } catch (const std::runtime_error&) {
      return FIT_ERROR_CANNOT_OPEN;
    }
    return FIT_OK;
  });
}

// Width and height give the buffer size that FITV_PicturePixels needs, so call this first.
extern "C" int FITV_PictureInfo(FitvPictureHandle picture, int* width, int* height,
                                float* exif_focal_35mm) {
  if (picture == nullptr || width == nullptr || height == nullptr || exif_focal_35mm == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *width = picture->file.picture.cols;
  *height = picture->file.picture.rows;
  *exif_focal_35mm = static_cast<float>(picture->file.exif_focal_35mm.value_or(0.0));
  return FIT_OK;
}

extern "C" int FITV_PicturePixels(FitvPictureHandle picture, unsigned char* rgb) {
  if (picture == nullptr || rgb == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    const cv::Mat& bgr = picture->file.picture;
    // The view already has the size and type cvtColor needs, so OpenCV writes straight into the
    // caller's buffer. With any mismatch it would allocate a new one and leave the caller's bytes
    // unchanged. The buffer's length cannot be checked here.
    cv::Mat destination = rgb_view(rgb, bgr.cols, bgr.rows);
    cv::cvtColor(bgr, destination, cv::COLOR_BGR2RGB);
    return FIT_OK;
  });
}

extern "C" int FITV_PictureClose(FitvPictureHandle* picture_ref) {
  if (picture_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *picture_ref;
  *picture_ref = nullptr;
  return FIT_OK;
}

extern "C" int FITV_ChooseCamera(int width, int height, const double* request,
                                 double exif_focal_35mm, float* intrinsics, char* focal_source,
                                 int focal_source_size) {
  if (request == nullptr || intrinsics == nullptr || focal_source == nullptr ||
      focal_source_size < 1 || width < 1 || height < 1) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    photo::CameraRequest camera_request;
    camera_request.fx = given(request[0]);
    camera_request.fy = given(request[1]);
    camera_request.cx = given(request[2]);
    camera_request.cy = given(request[3]);
    camera_request.horizontal_fov_degrees = given(request[4]);
    // Zero, negative and NaN all count as no EXIF value, since none of them compares above 0.
    const std::optional<double> exif =
        exif_focal_35mm > 0.0 ? std::optional<double>(exif_focal_35mm) : std::nullopt;
    photo::PictureCamera camera;
    // Both outputs are written after this block, so a rejected request leaves them as they were.
    try {
      camera = photo::choose_camera(camera_request, width, height, exif);
    } catch (const std::invalid_argument&) {
      return FIT_ERROR_BAD_ARGUMENT;
    }
    intrinsics[0] = camera.intrinsics.fx;
    intrinsics[1] = camera.intrinsics.fy;
    intrinsics[2] = camera.intrinsics.cx;
    intrinsics[3] = camera.intrinsics.cy;
    copy_text(camera.focal_source, focal_source, focal_source_size);
    return FIT_OK;
  });
}

extern "C" int FITV_ModelOpen(FitvModelHandle* model_out, const char* model_path) {
  if (model_out == nullptr || model_path == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *model_out = nullptr;
  return facefit::status_boundary([&] {
    std::shared_ptr<const facefit::FaceModel> model;
    // The reader's status is passed on unchanged, and a handle is made only on FIT_OK.
    const int status = facefit::tools::read_fittable_model_file(model_path, model);
    if (status == FIT_OK) {
      *model_out = new FitvModel{std::move(model)};
    }
    return status;
  });
}

extern "C" int FITV_ModelClose(FitvModelHandle* model_ref) {
  if (model_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *model_ref;
  *model_ref = nullptr;
  return FIT_OK;
}

extern "C" int FITV_DrawFits(FitvModelHandle model, unsigned char* rgb, int width, int height,
                             const FitFrame* fitted_frames, const FitvFace* faces, int face_count) {
  // Without faces the model may be null; the loop below then never runs, so model->model is not
  // dereferenced.
  if (rgb == nullptr || width < 1 || height < 1 || face_count < 0 ||
      (face_count > 0 && (model == nullptr || fitted_frames == nullptr))) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    // Checked before any drawing, because a triangle index outside the mesh would read past its
    // vertices.
    if (model != nullptr && facefit::tools::triangle_index_problem(*model->model)) {
      return FIT_ERROR_INVALID_MODEL;
    }
    // Sized once and never grown: the overlays keep pointers to these elements, and a reallocation
    // would leave them dangling.
    std::vector<DrawnFace> drawn(static_cast<std::size_t>(face_count));
    std::vector<photo::OverlayFace> overlays;
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      drawn[i].frame = fitted_frames[i];
      if (faces != nullptr) {
        drawn[i].detection = detected_face(faces[i]);
      }
      // Must come before overlay_of, which takes pointers to the results measured here.
      measure(drawn[i], model->model);
      overlays.push_back(overlay_of(drawn[i], model->model, i));
    }
    cv::Mat picture = bgr_copy(rgb, width, height);
    photo::draw_photo_overlay(picture, overlays);
    // The drawing was done on a copy, so an exception before this point leaves the caller's
    // picture untouched.
    cv::Mat destination = rgb_view(rgb, width, height);
    cv::cvtColor(picture, destination, cv::COLOR_BGR2RGB);
    return FIT_OK;
  });
}
