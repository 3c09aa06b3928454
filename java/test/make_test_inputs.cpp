// Writes the inputs of the Java binding's tests into a directory:
//   face_model.bin       a small face-like model that meets the fitter's contract
//   pinhole.frame        a FitFrame (1656 raw bytes) of that face seen by a pinhole camera
//                        (fx != fy and cx != cy, so swapped intrinsics show),
//   orthographic.frame   ... and by a scaled-orthographic camera,
//   rejected.frame       ... and a frame with every point equal (face too small), each holding
//                        the outputs FIT_SingleRGB wrote through the C interface;
//   <frame>.report       beside each frame, 238 floats: the companion's report on it (yaw, pitch,
//                        roll, the 117 landmarks' x and y, the RMS; NaN and zero landmarks for a
//                        frame that was not fitted);
//   <model>.names        the companion's names of the model's expression coefficients, a line
//                        each, for face_model and default_model;
//   track.*              a face followed by the companion's tracker (see write_tracked_frames).
// Given the default model and the Surrey Face Model's files as well (a build with the importer):
//   <name>.ibug68        136 floats: the 68 points a detector would report for the default
//                        model's mean face turned by a known head pose,
//   <name>.frame/.report that face's frame, its points built by the companion's 68-point adapter,
//                        fitted with the default model.
// The Java test feeds each frame's inputs to FaceFitter and compares its outputs bit for bit; the
// comparison with Python fits the same frames with both bindings.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "companion/facefit_companion.h"
#include "facefit.h"
#include "synthesis/model_file_writer.h"
#if defined(FACEFIT_HAVE_IMPORT)
#include "eos_import/eos_model_import.h"
#include "landmarks/ibug68_projection.h"
#include "model/model_loader.h"
#include "report/head_pose.h"
#endif

namespace {

constexpr int kGridX = 13;
constexpr int kGridY = 15;
constexpr int kLeftLists = 18;
constexpr int kContourLists = 37;
constexpr int kInnerLandmarks = 80;

int vertex_index(int i, int j) {
  return j * kGridX + i;
}

// A bulging grid facing -z with y growing downwards (image convention), smooth bases given by
// sines so every column differs, 80 inner bindings inside the face and four candidates per
// outline landmark across each side.
facefit::FaceModel face_model() {
  facefit::FaceModel model;
  const int vertex_count = kGridX * kGridY;
  model.mean_shape.resize(3 * vertex_count);
  for (int j = 0; j < kGridY; ++j) {
    for (int i = 0; i < kGridX; ++i) {
      const float x = -1.0f + 2.0f * static_cast<float>(i) / (kGridX - 1);
      const float y = -1.3f + 2.6f * static_cast<float>(j) / (kGridY - 1);
      const float bulge = 1.0f - 0.8f * x * x - 0.5f * (y / 1.3f) * (y / 1.3f);
      const int k = vertex_index(i, j);
      model.mean_shape.segment<3>(3 * k) << x, y, -0.6f * std::sqrt(std::fmax(bulge, 0.0f));
    }
  }
  const auto fill_basis = [&](Eigen::MatrixXf& basis, int columns, float scale, float phase) {
    basis.resize(3 * vertex_count, columns);
    for (int c = 0; c < columns; ++c) {
      for (int r = 0; r < 3 * vertex_count; ++r) {
        const float position = model.mean_shape[r - r % 3 + (c % 2)];
        basis(r, c) = scale * std::sin(phase + 0.7f * static_cast<float>(c + 1) * position +
                                       0.3f * static_cast<float>(r % 3 + c));
      }
    }
  };
  fill_basis(model.identity_basis, 100, 0.02f, 0.1f);
  fill_basis(model.expression_basis, 48, 0.01f, 0.9f);
  for (int j = 0; j + 1 < kGridY; ++j) {
    for (int i = 0; i + 1 < kGridX; ++i) {
      model.triangles.push_back(
          {vertex_index(i, j), vertex_index(i + 1, j), vertex_index(i, j + 1)});
      model.triangles.push_back(
          {vertex_index(i + 1, j), vertex_index(i + 1, j + 1), vertex_index(i, j + 1)});
    }
  }
  for (int b = 0; b < kInnerLandmarks; ++b) {
    const int i = 2 + b % (kGridX - 5);
    const int j = 2 + (b / (kGridX - 5)) % (kGridY - 5);
    const float u = 0.15f + 0.05f * static_cast<float>(b % 5);
    const float v = 0.1f + 0.04f * static_cast<float>(b % 7);
    model.fixed_bindings.push_back(
        {u, v, vertex_index(i, j), vertex_index(i + 1, j), vertex_index(i, j + 1)});
  }
  for (int list = 0; list < kContourLists; ++list) {
    const bool left = list < kLeftLists;
    const int index_on_side = left ? list : list - kLeftLists;
    const int side_count = left ? kLeftLists : kContourLists - kLeftLists;
    const int row = 1 + (index_on_side * (kGridY - 3)) / (side_count - 1);
    facefit::ContourCandidates candidates;
    for (int step = 0; step < 4; ++step) {
      const int k = vertex_index(left ? step : kGridX - 1 - step, row);
      candidates.push_back({1.0f, 0.0f, k, k, k});
    }
    model.contour_candidates.push_back(candidates);
  }
  return model;
}

struct Camera {
  float fx, fy, cx, cy;
  bool orthographic() const { return FIT_IsScaledOrthographic(fx, fy, cx, cy) != 0; }
};

// The 122 frame points of the mean face under a head pose (turned by 0.12 rad plus `turn`):
// inner landmarks from the bindings, each outline landmark from its list's outermost candidate.
void fill_points(const facefit::FaceModel& model, const Camera& camera, FitFrame& frame,
                 float turn = 0.0f) {
  const Eigen::Matrix3f rotation = (Eigen::AngleAxisf(0.12f + turn, Eigen::Vector3f::UnitY()) *
                                    Eigen::AngleAxisf(-0.05f, Eigen::Vector3f::UnitX()))
                                       .toRotationMatrix();
  const Eigen::Vector3f translation(0.1f, -0.15f, 8.0f);
  const auto vertex = [&](int k) { return Eigen::Vector3f(model.mean_shape.segment<3>(3 * k)); };
  const auto project = [&](const facefit::SurfacePoint& point, float* out) {
    const Eigen::Vector3f model_point = point.u * vertex(point.i0) + point.v * vertex(point.i1) +
                                        (1.0f - point.u - point.v) * vertex(point.i2);
    const Eigen::Vector3f camera_point = rotation * model_point + translation;
    if (camera.orthographic()) {
      out[0] = camera.fx * camera_point.x();
      out[1] = camera.fy * camera_point.y();
    } else {
      out[0] = camera.fx * camera_point.x() / camera_point.z() + camera.cx;
      out[1] = camera.fy * camera_point.y() / camera_point.z() + camera.cy;
    }
  };
  for (int p = 0; p < 122; ++p) {
    frame.points[2 * p] = frame.points[2 * p + 1] = 0.0f;
  }
  for (int list = 0; list < kContourLists; ++list) {
    project(model.contour_candidates[list].front(), frame.points + 2 * list);
  }
  for (int b = 0; b < kInnerLandmarks; ++b) {
    const int landmark = kContourLists + b;
    const int point = landmark < 113 ? landmark : landmark + 2;  // points 113, 114 are unused
    project(model.fixed_bindings[b], frame.points + 2 * point);
  }
}

void write_bytes(const std::string& path, const void* bytes, std::size_t size) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes, size, 1, file) != 1 || std::fclose(file) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

void check(int status, const char* what) {
  if (status != FIT_OK) {
    throw std::runtime_error(std::string(what) + " returned " + FIT_StatusName(status));
  }
}

// Fits the frame with a fitter of `model_path` and writes it, then the companion's report on it.
void write_fitted_frame(const std::string& directory, const std::string& name,
                        const std::string& model_path, FitFrame frame) {
  FitHandle fitter = nullptr;
  check(FIT_EXP_Create(&fitter, model_path.c_str()), "FIT_EXP_Create");
  const int fitted = FIT_SingleRGB(fitter, &frame);
  FIT_EXP_Destroy(&fitter);
  check(fitted, "FIT_SingleRGB");
  write_bytes(directory + "/" + name + ".frame", &frame, sizeof frame);

  constexpr int kLandmarkFloats = 2 * 117;
  std::vector<float> report(3 + kLandmarkFloats + 1, 0.0f);
  if (FIT_FrameWasFitted(&frame)) {
    FitcModelHandle model = nullptr;
    check(FITC_ModelOpen(&model, model_path.c_str()), "FITC_ModelOpen");
    const int reported =
        FITC_FitReport(model, &frame, &report[0], &report[3], &report[3 + kLandmarkFloats]);
    FITC_ModelClose(&model);
    check(reported, "FITC_FitReport");
  } else {
    report[0] = report[1] = report[2] = report.back() = std::nanf("");
  }
  write_bytes(directory + "/" + name + ".report", report.data(), report.size() * sizeof(float));
}

void write_expression_names(const std::string& path, const std::string& model_path) {
  FitcModelHandle model = nullptr;
  check(FITC_ModelOpen(&model, model_path.c_str()), "FITC_ModelOpen");
  std::string lines;
  for (int index = 0; index < FIT_EXPRESSION_COUNT; ++index) {
    char name[64];
    check(FITC_ExpressionName(model, index, name, sizeof name), "FITC_ExpressionName");
    lines += std::string(name) + "\n";
  }
  FITC_ModelClose(&model);
  write_bytes(path, lines.data(), lines.size());
}

// A face turning by 0.01 rad a frame, followed by the companion's tracker, written as
// track.frames (the FitFrame records after the tracked fits), track.steps (5 ints a frame:
// fitted, track_started, pose_from_previous, identity_samples, identity_held) and track.reports
// (238 floats a frame, as <frame>.report). Frame kTrackRefusedFrame cannot be fitted (all points
// equal); the track is reset before frame kTrackResetFrame.
constexpr int kTrackFrames = 24;
constexpr int kTrackRefusedFrame = 9;
constexpr int kTrackResetFrame = 17;

void write_tracked_frames(const std::string& directory, const facefit::FaceModel& face,
                          const std::string& model_path) {
  FitcModelHandle model = nullptr;
  check(FITC_ModelOpen(&model, model_path.c_str()), "FITC_ModelOpen");
  FitcTrackerHandle tracker = nullptr;
  check(FITC_TrackerCreate(&tracker, model), "FITC_TrackerCreate");
  const Camera camera{600.0f, 640.0f, 330.0f, 235.0f};
  std::vector<FitFrame> frames(kTrackFrames);
  std::vector<int> steps;
  std::vector<float> reports;
  for (int index = 0; index < kTrackFrames; ++index) {
    FitFrame& frame = frames[index];
    frame.fx = camera.fx;
    frame.fy = camera.fy;
    frame.cx = camera.cx;
    frame.cy = camera.cy;
    fill_points(face, camera, frame, 0.01f * static_cast<float>(index));
    if (index == kTrackRefusedFrame) {
      std::fill(std::begin(frame.points), std::end(frame.points), 200.0f);
    }
    if (index == kTrackResetFrame) {
      check(FITC_TrackerReset(tracker), "FITC_TrackerReset");
    }
    FitcTrackStep step{};
    check(FITC_TrackerFit(tracker, &frame, &step), "FITC_TrackerFit");
    steps.insert(steps.end(), {step.fitted, step.track_started, step.pose_from_previous,
                               step.identity_samples, step.identity_held});
    std::vector<float> report(3 + 2 * 117 + 1, 0.0f);
    if (FITC_FitReport(model, &frame, &report[0], &report[3], &report.back()) != FIT_OK) {
      report[0] = report[1] = report[2] = report.back() = std::nanf("");
    }
    reports.insert(reports.end(), report.begin(), report.end());
  }
  FITC_TrackerDestroy(&tracker);
  FITC_ModelClose(&model);
  write_bytes(directory + "/track.frames", frames.data(), frames.size() * sizeof(FitFrame));
  write_bytes(directory + "/track.steps", steps.data(), steps.size() * sizeof(int));
  write_bytes(directory + "/track.reports", reports.data(), reports.size() * sizeof(float));
}

#if defined(FACEFIT_HAVE_IMPORT)
// The default model's mean face under known head poses, as a 68-point detector would see it with
// a 640 x 480 camera: the detector's points, and the frame the companion's adapter makes of them.
void write_ibug68_frames(const std::string& directory, const std::string& default_model,
                         const std::string& sfm_directory) {
  // The ibug points' vertices and the outline, read from the landmark files.
  facefit::tools::EosModelFiles files;
  files.shape_path = sfm_directory + "/sfm_shape_3448.bin";
  files.mapping_path = sfm_directory + "/ibug_to_sfm.txt";
  files.contours_path = sfm_directory + "/sfm_model_contours.json";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(default_model.c_str(), "rb"),
                                                       &std::fclose);
  const std::shared_ptr<const facefit::FaceModel> model =
      file ? facefit::load_face_model(file.get()) : nullptr;
  if (!model) {
    throw std::runtime_error("cannot read " + default_model);
  }
  const facefit::tools::IbugMesh mesh =
      facefit::tools::read_eos_ibug_mesh(files, model->mean_shape, model->triangles);
  const struct {
    const char* name;
    facefit::tools::HeadPose head_pose;
  } faces[] = {{"turned_left", {20.0, 5.0, 0.0, {0.0, 0.0, 700.0}}},
               {"tilted_right", {-15.0, -8.0, 6.0, {30.0, -20.0, 600.0}}}};
  const facefit::CameraIntrinsics camera{640.0f, 640.0f, 320.0f, 240.0f};
  for (const auto& face : faces) {
    const facefit::tools::Ibug68Points points = facefit::tools::project_ibug68(
        mesh, facefit::tools::pose_from_head_pose(face.head_pose), camera);
    float ibug[2 * 68];
    for (int k = 0; k < 68; ++k) {
      ibug[2 * k] = points[k].x();
      ibug[2 * k + 1] = points[k].y();
    }
    write_bytes(directory + "/" + face.name + ".ibug68", ibug, sizeof ibug);
    FitFrame frame{};
    frame.fx = camera.fx;
    frame.fy = camera.fy;
    frame.cx = camera.cx;
    frame.cy = camera.cy;
    check(FITC_FramePointsFromIbug68(ibug, frame.points), "FITC_FramePointsFromIbug68");
    write_fitted_frame(directory, face.name, default_model, frame);
  }
  write_expression_names(directory + "/default_model.names", default_model);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 4) {
    std::fprintf(stderr, "usage: make_test_inputs DIRECTORY [DEFAULT_MODEL SFM_DIRECTORY]\n");
    return 2;
  }
  try {
    const std::string directory = argv[1];
    std::filesystem::create_directories(directory);
    const facefit::FaceModel model = face_model();
    const std::string model_path = directory + "/face_model.bin";
    facefit::tools::write_face_model(model_path, model);

    // "missing": three inner points a detector did not find, reported at (0, 0); the fit leaves
    // them out, and so does the RMS of the report.
    enum class Damage { kNone, kAllPointsEqual, kMissingPoints };
    const struct {
      const char* name;
      Camera camera;
      Damage damage;
    } frames[] = {{"pinhole", {600.0f, 640.0f, 330.0f, 235.0f}, Damage::kNone},
                  {"orthographic", {75.0f, 75.0f, 0.0f, 0.0f}, Damage::kNone},
                  {"rejected", {600.0f, 600.0f, 320.0f, 240.0f}, Damage::kAllPointsEqual},
                  {"missing", {600.0f, 640.0f, 330.0f, 235.0f}, Damage::kMissingPoints}};
    for (const auto& setting : frames) {
      FitFrame frame{};
      frame.fx = setting.camera.fx;
      frame.fy = setting.camera.fy;
      frame.cx = setting.camera.cx;
      frame.cy = setting.camera.cy;
      fill_points(model, setting.camera, frame);
      if (setting.damage == Damage::kAllPointsEqual) {
        std::fill(std::begin(frame.points), std::end(frame.points), 200.0f);
      }
      if (setting.damage == Damage::kMissingPoints) {
        for (const int point : {40, 60, 80}) {
          frame.points[2 * point] = frame.points[2 * point + 1] = 0.0f;
        }
      }
      write_fitted_frame(directory, setting.name, model_path, frame);
    }
    write_expression_names(directory + "/face_model.names", model_path);
    write_tracked_frames(directory, model, model_path);
    if (argc == 4) {
#if defined(FACEFIT_HAVE_IMPORT)
      write_ibug68_frames(directory, argv[2], argv[3]);
#else
      throw std::runtime_error("68-point frames need the importer (FACEFIT_BUILD_IMPORT)");
#endif
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_test_inputs: %s\n", error.what());
    return 1;
  }
  return 0;
}
