/*
 * Opens a face model, finds the faces in a picture and fits each of them, for programs that
 * measure fits on real pictures. open_model loads the model for use in C++ and creates a fitting
 * handle from the same path; both are needed, since the handle fits the coefficients and the
 * loaded model turns them into a mesh. detect_picture supplies the detections and the camera, and
 * fit_faces passes them to fit_detection one by one. Failures of files or library calls are
 * thrown, while a face the fitter refuses is left out.
 */
#include "real_face_fits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "expressions/model_expression_names.h"
#include "landmarks/ibug68_adapter.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "photo/picture_camera.h"
#include "photo/picture_file.h"

namespace facefit::bench {

const std::string kDlibFaces = "/usr/share/doc/libdlib19.1/examples/faces/";
const std::vector<std::string> kAnnotatedPictures = {
    "2007_007763.jpg", "2008_001009.jpg", "2008_001322.jpg", "2008_002079.jpg", "2008_002470.jpg",
    "2008_002506.jpg", "2008_004176.jpg", "2008_007676.jpg", "2009_004587.jpg"};
const std::vector<std::string> kCalibrationPictures = {"bald_guys.jpg",
                                                       "Tom_Cruise_avp_2014_4.jpg"};
const std::string kAstronaut = "/usr/lib/python3/dist-packages/skimage/data/astronaut.png";
const std::string kMessi = "/usr/share/doc/opencv-doc/examples/data/messi5.jpg";
const std::string kMegamind = "/usr/share/doc/opencv-doc/examples/data/Megamind.avi";

// Gives -1 for a name the model lacks, so check the result before using it as a column index.
int FittedModel::column(const std::string& name) const {
  const auto found = std::find(names.begin(), names.end(), name);
  return found == names.end() ? -1 : static_cast<int>(found - names.begin());
}

std::unique_ptr<FittedModel> open_model(const std::string& path) {
  auto opened = std::make_unique<FittedModel>();
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot open");
  }
  opened->model = load_face_model(file.get());
  if (!opened->model || model_contract_violation(*opened->model)) {
    throw std::runtime_error(path + ": not a model the fitter can use");
  }
  // The number of names is taken from the basis, so the model has to be loaded and checked before
  // the names are read.
  const auto count = static_cast<std::int32_t>(opened->model->expression_basis.cols());
  opened->names =
      tools::expression_column_names(tools::read_expression_names(file.get(), count).names, count);
  if (FIT_EXP_Create(&opened->handle, path.c_str()) != FIT_OK) {
    throw std::runtime_error(path + ": FIT_EXP_Create failed");
  }
  return opened;
}

// A refused face gives nullopt, whereas a failed call to the library throws: the first is a
// result, the second ends the measurement.
std::optional<FaceFit> fit_detection(const FittedModel& model, const photo::DetectedFace& detection,
                                     const CameraIntrinsics& camera) {
  FaceFit fit;
  fit.detection = detection;
  fit.ibug_points = photo::ibug68_points(detection.points);
  fit.frame.fx = camera.fx;
  fit.frame.fy = camera.fy;
  fit.frame.cx = camera.cx;
  fit.frame.cy = camera.cy;
  tools::set_frame_points_from_ibug68(fit.ibug_points, fit.frame);
  // The frame is both input and output: camera and points must be set before the call, and
  // fitted_face reads the result from it afterwards.
  if (FIT_SingleRGB(model.handle, &fit.frame) != FIT_OK) {
    throw std::runtime_error("FIT_SingleRGB failed");
  }
  fit.face = tools::fitted_face(fit.frame);
  if (!fit.face.accepted) {
    return std::nullopt;
  }
  fit.mesh = tools::face_mesh(*model.model, fit.face.identity_coeffs, fit.face.expression_coeffs);
  fit.reprojection = tools::reproject_landmarks(model.model, fit.frame, fit.face.pose, fit.mesh);
  photo::FaceEvidence evidence;  // the surveys read the relative RMS; no box following
  evidence.box = detection.box;
  evidence.detector_score = detection.score;
  fit.quality = photo::fit_quality(*model.model, fit.frame, fit.reprojection, evidence);
  return fit;
}

PictureFaces detect_picture(const photo::FaceLandmarkDetector& detector, const std::string& path) {
  photo::PictureFile file;
  try {
    file = photo::read_picture_file(path);
  } catch (const std::runtime_error& error) {
    throw std::runtime_error(std::string(error.what()) +
                             " (libdlib19.1, python3-skimage and opencv-doc ship the pictures)");
  }
  // The focal length from the picture's EXIF data goes into the choice of the camera when the file
  // has one.
  const photo::PictureCamera camera =
      photo::choose_camera({}, file.picture.cols, file.picture.rows, file.exif_focal_35mm);
  return {detector.detect(file.picture), camera.intrinsics};
}

// Refused faces are dropped, so the result may be shorter than picture.faces and its indexes need
// not match; use each fit's own `detection`.
std::vector<FaceFit> fit_faces(const FittedModel& model, const PictureFaces& picture) {
  std::vector<FaceFit> fits;
  for (const auto& detection : picture.faces) {
    if (auto fit = fit_detection(model, detection, picture.camera)) {
      fits.push_back(std::move(*fit));
    }
  }
  return fits;
}

// Takes a copy because it sorts. An even count averages the middle two, so {4, 1, 3, 2} gives 2.5;
// an empty list gives NaN.
double median(std::vector<double> values) {
  if (values.empty()) {
    return std::nan("");
  }
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 == 1 ? values[middle] : 0.5 * (values[middle - 1] + values[middle]);
}

tools::EosModelFiles sfm_files(const std::string& sfm_dir) {
  tools::EosModelFiles files;
  files.shape_path = sfm_dir + "/sfm_shape_3448.bin";
  files.mapping_path = sfm_dir + "/ibug_to_sfm.txt";
  files.contours_path = sfm_dir + "/sfm_model_contours.json";
  files.symmetry_path = sfm_dir + "/sfm_reference_symmetry.txt";
  return files;
}

// Leaves out the ibug points 1 to 17, the jaw line, and keeps the order of ibug_vertices.
std::vector<int> inner_mapped_points(const tools::IbugMesh& mesh) {
  std::vector<int> points;
  for (const auto& [point, vertex] : mesh.ibug_vertices) {
    if (point > 17) {
      points.push_back(point);
    }
  }
  return points;
}

}  // namespace facefit::bench
