#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "eos_import/eos_model_import.h"
#include "facefit.h"
#include "model/camera.h"
#include "model/face_model.h"
#include "photo/face_landmark_detector.h"
#include "photo/fit_quality.h"
#include "report/fit_report.h"

// Real faces from Debian's packages fitted as `facefit photo` fits them, for the programs that
// measure the default model on them (the expression survey, the landmark calibration).
namespace facefit::bench {

extern const std::string kDlibFaces;  // libdlib19.1's examples/faces/
// The nine PASCAL VOC pictures of dlib's training_with_face_landmarks.xml and
// testing_with_face_landmarks.xml; the detector finds 38 faces in them.
extern const std::vector<std::string> kAnnotatedPictures;
// The other two pictures of people there: 27 faces of four actors at many turns and expressions,
// and a portrait. The landmark calibration is measured on them (and only on them).
extern const std::vector<std::string> kCalibrationPictures;
extern const std::string kAstronaut;  // python3-skimage
extern const std::string kMessi;      // opencv-doc
extern const std::string kMegamind;   // opencv-doc

// A model file opened twice: read into memory, with its expression names, and as a fitter.
struct FittedModel {
  std::shared_ptr<const FaceModel> model;
  std::vector<std::string> names;  // one per expression column
  FitHandle handle = nullptr;
  FittedModel() = default;
  FittedModel(const FittedModel&) = delete;
  FittedModel& operator=(const FittedModel&) = delete;
  ~FittedModel() { FIT_EXP_Destroy(&handle); }

  // The column of the named expression, or -1.
  int column(const std::string& name) const;
};

// Throws std::runtime_error naming the file when it cannot be read or fitted with.
std::unique_ptr<FittedModel> open_model(const std::string& path);

// One detected face fitted as `facefit photo` fits it.
struct FaceFit {
  photo::DetectedFace detection;
  tools::Ibug68Points ibug_points;  // the detection's points in ibug order
  FitFrame frame{};
  tools::FittedFace face;
  Eigen::VectorXf mesh;  // the fitted mesh, model space
  tools::LandmarkReprojection reprojection;
  photo::FitQuality quality;
};

// The fit of a detection, or none when the library does not accept it.
std::optional<FaceFit> fit_detection(const FittedModel& model, const photo::DetectedFace& detection,
                                     const CameraIntrinsics& camera);

// A picture's faces, detected, with the camera `facefit photo` assumes for the picture.
struct PictureFaces {
  std::vector<photo::DetectedFace> faces;
  CameraIntrinsics camera{0.0f, 0.0f, 0.0f, 0.0f};
};

// Throws std::runtime_error naming the package when the picture is missing.
PictureFaces detect_picture(const photo::FaceLandmarkDetector& detector, const std::string& path);

// The accepted fits of the picture's faces.
std::vector<FaceFit> fit_faces(const FittedModel& model, const PictureFaces& picture);

double median(std::vector<double> values);

// The project's copy of the SFM in `sfm_dir` as the default model is imported from, without the
// landmark offsets (the caller says which, if any).
tools::EosModelFiles sfm_files(const std::string& sfm_dir);

// The ibug points of the mapping that are not jaw points (18..68): the ones a calibration moves.
std::vector<int> inner_mapped_points(const tools::IbugMesh& mesh);

}  // namespace facefit::bench
