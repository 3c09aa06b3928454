/*
 * Exposes face fitting, tracking and model files as C functions that return a status code and
 * write results into buffers the caller owns. Each call checks its pointers first, and most then
 * run their work inside facefit::status_boundary, whose result becomes the return value. An opened
 * model handle holds the face model by shared pointer; batch fitting, reports and mesh export read
 * it, and a tracker is created from it. Fit answers travel in FitFrame: a fit writes pose and
 * coefficients there, and the report and mesh functions rebuild the face from that frame and the
 * model. Model copies are separate handles, used in the order create, append, ask for the path,
 * close.
 */
#include "companion/facefit_companion.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "companion/fittable_model_file.h"
#include "geometry/projection.h"
#include "interface/fitter_handle.h"
#include "interface/status_boundary.h"
#include "io/model_file_copy.h"
#include "landmarks/ibug68_adapter.h"
#include "model/camera.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "models/default_model.h"
#include "report/fit_report.h"
#include "report/head_pose.h"
#include "report/triangle_indices.h"
#include "tracking/tracking_fitter.h"

struct FitcModel {
  // Shared rather than owned outright, because batch_fitter and trackers are constructed from this
  // same pointer.
  std::shared_ptr<const facefit::FaceModel> model;
  std::vector<std::string> expression_names;  // one per column, expression_<j> when unnamed
  // The fitter of FITC_FitFrames, made from `model` on first use: the handle FIT_EXP_Create would
  // make from the same file.
  std::unique_ptr<FitExpressionFitter> batch_fitter;
};

struct FitcModelCopy {
  facefit::tools::ModelFileCopy file;
};

struct FitcTracker {
  // Takes the shared pointer by value and moves it on, so the TrackingFitter is handed a reference
  // of its own and not a pointer into the FitcModel.
  explicit FitcTracker(std::shared_ptr<const facefit::FaceModel> model)
      : tracker(std::move(model)) {}
  facefit::tools::TrackingFitter tracker;
};

namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The handle is empty when fopen fails, and unique_ptr skips its deleter for a null pointer, so
// fclose is never called on null.
FileHandle open_model_file(const char* model_path) {
  return FileHandle(std::fopen(model_path, "rb"), &std::fclose);
}

// Cuts a long text to fit instead of failing. A null or zero-sized buffer means the caller does
// not want the text.
void copy_problem(const std::string& text, char* problem, int problem_size) {
  if (problem == nullptr || problem_size <= 0) {
    return;
  }
  // One byte is kept for the NUL: a 7-character text and a problem_size of 5 give min(7, 4) = 4
  // characters, with the NUL at index 4.
  const std::size_t length = std::min(text.size(), static_cast<std::size_t>(problem_size - 1));
  std::memcpy(problem, text.data(), length);
  problem[length] = '\0';
}

// The convention of the functions that hand out a path: *length always, the path with its NUL
// only when it fits in `capacity` bytes.
int copy_path_out(const std::string& found, char* path, size_t capacity, size_t* length) {
  *length = found.size();
  // The size excludes the NUL, so equality is already too small: a 10-byte path needs a capacity
  // of at least 11. *length has been set by now, so a caller may pass a null path first to learn
  // the size.
  if (path == nullptr || capacity <= found.size()) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  std::memcpy(path, found.c_str(), found.size() + 1);
  return FIT_OK;
}

// A failed write into the in-memory file is memory running out; anything else, a file that could
// not be made.
int status_of_copy_failure(const std::system_error& failure) {
  // Mapping to the portable condition lets a platform-specific error code be compared with
  // std::errc.
  const std::error_condition condition = failure.code().default_error_condition();
  return condition == std::errc::not_enough_memory ? FIT_ERROR_OUT_OF_MEMORY
                                                   : FIT_ERROR_CANNOT_OPEN;
}

// Head pose, projected landmarks and RMS of an accepted frame; false for the unfitted answer.
bool report_on_frame(const FitcModel& model, const FitFrame& fitted_frame, float* yaw_pitch_roll,
                     float* landmarks, float* rms_px) {
  const facefit::tools::FittedFace face = facefit::tools::fitted_face(fitted_frame);
  // Returning here leaves the output buffers as they were, so a caller that promises values for
  // refused frames must fill them itself.
  if (!face.accepted) {
    return false;
  }
  const Eigen::VectorXf mesh =
      facefit::tools::face_mesh(*model.model, face.identity_coeffs, face.expression_coeffs);
  const facefit::tools::LandmarkReprojection reprojection =
      facefit::tools::reproject_landmarks(model.model, fitted_frame, face.pose, mesh);
  const facefit::tools::HeadPose head = facefit::tools::head_pose_from_pose(face.pose);
  yaw_pitch_roll[0] = static_cast<float>(head.yaw_degrees);
  yaw_pitch_roll[1] = static_cast<float>(head.pitch_degrees);
  yaw_pitch_roll[2] = static_cast<float>(head.roll_degrees);
  // FITC_FitFrames passes null because it reports no landmarks. Otherwise the array takes x and y
  // interleaved: landmark 2 goes to indices 4 and 5.
  if (landmarks != nullptr) {
    for (int k = 0; k < facefit::kLandmarkCount; ++k) {
      landmarks[2 * k] = reprojection.projected_px[k].x();
      landmarks[2 * k + 1] = reprojection.projected_px[k].y();
    }
  }
  *rms_px = static_cast<float>(reprojection.rms_px);
  return true;
}

}  // namespace

// Both arrays hold interleaved x, y pairs: 2 * kIbugPointCount floats in, 2 * kFramePointCount
// floats out. The input is copied completely before the first output is written, so the two
// buffers may overlap.
extern "C" int FITC_FramePointsFromIbug68(const float* ibug_points, float* frame_points) {
  if (ibug_points == nullptr || frame_points == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    facefit::tools::Ibug68Points points;
    for (int k = 0; k < facefit::tools::kIbugPointCount; ++k) {
      points[k] = {ibug_points[2 * k], ibug_points[2 * k + 1]};
    }
    const facefit::tools::FramePoints built = facefit::tools::frame_points_from_ibug68(points);
    for (int p = 0; p < facefit::kFramePointCount; ++p) {
      frame_points[2 * p] = built[p].x();
      frame_points[2 * p + 1] = built[p].y();
    }
    return FIT_OK;
  });
}

// The status and *usable answer different questions. A file that cannot be opened or loaded gives
// an error status; a model that loads but breaks the contract gives FIT_OK with *usable at 0 and
// the violation in `problem`. Only a model that passes both sets *usable to 1.
extern "C" int FITC_ModelInspect(const char* model_path, int* usable, char* problem,
                                 int problem_size) {
  if (model_path == nullptr || usable == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *usable = 0;
  // Clears the text up front, so a file that cannot be opened, or a usable model, does not leave
  // an earlier message in the buffer.
  copy_problem("", problem, problem_size);
  return facefit::status_boundary([&] {
    FileHandle file = open_model_file(model_path);
    if (!file) {
      return FIT_ERROR_CANNOT_OPEN;
    }
    // The whole file is read even when the header alone rules it out, as `facefit inspect` does,
    // so a loader rejection is told apart from a model the fitter cannot use.
    facefit::ModelLoadReport report;
    const std::shared_ptr<const facefit::FaceModel> model =
        facefit::load_face_model(file.get(), &report);
    if (!model) {
      copy_problem(report.rejection, problem, problem_size);
      return FIT_ERROR_INVALID_MODEL;
    }
    if (const std::optional<std::string> violation = facefit::model_contract_violation(*model)) {
      copy_problem(*violation, problem, problem_size);
      return FIT_OK;
    }
    *usable = 1;
    return FIT_OK;
  });
}

// On success the caller owns the handle and releases it with FITC_ModelClose. On failure
// *model_out stays null.
extern "C" int FITC_ModelOpen(FitcModelHandle* model_out, const char* model_path) {
  if (model_out == nullptr || model_path == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *model_out = nullptr;
  return facefit::status_boundary([&] {
    std::shared_ptr<const facefit::FaceModel> model;
    std::vector<std::string> expression_names;
    // The names are collected in the same read as the model. Both are moved into the struct by
    // position, so the initializer below depends on the member order of FitcModel.
    const int status =
        facefit::tools::read_fittable_model_file(model_path, model, &expression_names);
    if (status == FIT_OK) {
      *model_out = new FitcModel{std::move(model), std::move(expression_names), nullptr};
    }
    return status;
  });
}

// Takes the address of the handle so it can be nulled. Closing the same variable twice is then
// harmless, as deleting null does nothing, but other copies of the handle are left dangling.
extern "C" int FITC_ModelClose(FitcModelHandle* model_ref) {
  if (model_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *model_ref;
  *model_ref = nullptr;
  return FIT_OK;
}

extern "C" int FITC_ExpressionName(FitcModelHandle model, int index, char* name, int capacity) {
  if (model == nullptr || name == nullptr || index < 0 ||
      index >= static_cast<int>(model->expression_names.size())) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  const std::string& stored = model->expression_names[static_cast<std::size_t>(index)];
  // A name is never truncated, unlike the text from copy_problem: "expression_12" has 13
  // characters and needs a capacity of 14. Capacity is tested for zero and below first, because a
  // negative value cast to size_t would become huge and pass the size test.
  if (capacity <= 0 || stored.size() >= static_cast<std::size_t>(capacity)) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  std::memcpy(name, stored.c_str(), stored.size() + 1);
  return FIT_OK;
}

// An unaccepted frame gives the same FIT_ERROR_BAD_ARGUMENT as a null pointer and leaves the
// outputs unwritten.
extern "C" int FITC_FitReport(FitcModelHandle model, const FitFrame* fitted_frame,
                              float* yaw_pitch_roll, float* landmarks, float* rms_px) {
  if (model == nullptr || fitted_frame == nullptr || yaw_pitch_roll == nullptr ||
      landmarks == nullptr || rms_px == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    return report_on_frame(*model, *fitted_frame, yaw_pitch_roll, landmarks, rms_px)
               ? FIT_OK
               : FIT_ERROR_BAD_ARGUMENT;
  });
}

// Fits the frames in order and reports on each. Zero frames is valid, even with null arrays. The
// outputs take one int, three angles and one RMS value per frame.
extern "C" int FITC_FitFrames(FitcModelHandle model, FitFrame* frames, int frame_count,
                              int* accepted, float* yaw_pitch_roll, float* rms_px) {
  if (model == nullptr || frame_count < 0 ||
      (frame_count > 0 && (frames == nullptr || accepted == nullptr || yaw_pitch_roll == nullptr ||
                           rms_px == nullptr))) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    // The fitter is kept in the handle, so later batches reuse it.
    if (!model->batch_fitter) {
      model->batch_fitter = std::make_unique<FitExpressionFitter>(model->model);
    }
    constexpr float kNotFitted = std::numeric_limits<float>::quiet_NaN();
    for (int i = 0; i < frame_count; ++i) {
      const int status = FIT_SingleRGB(model->batch_fitter.get(), &frames[i]);
      // An error status ends the batch: results of earlier frames stay written and later entries
      // are untouched. A fit that runs but is not accepted is no error, and the loop goes on.
      if (status != FIT_OK) {
        return status;
      }
      // The cast makes the product ptrdiff_t arithmetic instead of int, so a large index does not
      // overflow where ptrdiff_t is 64 bits. Frame 2 starts at offset 6.
      float* angles = yaw_pitch_roll + 3 * static_cast<std::ptrdiff_t>(i);
      accepted[i] = report_on_frame(*model, frames[i], angles, nullptr, &rms_px[i]) ? 1 : 0;
      // report_on_frame wrote nothing for this frame. NaN keeps stale buffer contents, or a
      // plausible zero angle, from being read as a result.
      if (accepted[i] == 0) {
        std::fill_n(angles, 3, kNotFitted);
        rms_px[i] = kNotFitted;
      }
    }
    // The lambda's return type is deduced, so this return must have the same type as `return
    // status`, which is int.
    return static_cast<int>(FIT_OK);
  });
}

extern "C" int FITC_ModelSize(FitcModelHandle model, int* vertex_count, int* triangle_count) {
  if (model == nullptr || vertex_count == nullptr || triangle_count == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *vertex_count = static_cast<int>(model->model->vertex_count());
  *triangle_count = static_cast<int>(model->model->triangles.size());
  return FIT_OK;
}

extern "C" int FITC_ModelTriangles(FitcModelHandle model, int* triangles) {
  if (model == nullptr || triangles == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    // Asked before the first write, so a model with an index problem leaves the caller's array
    // untouched.
    if (facefit::tools::triangle_index_problem(*model->model)) {
      return FIT_ERROR_INVALID_MODEL;
    }
    for (std::size_t t = 0; t < model->model->triangles.size(); ++t) {
      for (int corner = 0; corner < 3; ++corner) {
        // Three consecutive ints per triangle: corner 1 of triangle 2 lands at index 7. The array
        // needs three times the triangle count from FITC_ModelSize.
        triangles[3 * t + static_cast<std::size_t>(corner)] =
            static_cast<int>(model->model->triangles[t][corner]);
      }
    }
    return FIT_OK;
  });
}

// Writes three camera-space floats and two image floats per mesh vertex. The accepted flag is not
// consulted here; FITC_FitReport is the call that tells whether the frame holds an accepted fit.
extern "C" int FITC_PosedMesh(FitcModelHandle model, const FitFrame* fitted_frame,
                              float* camera_vertices, float* image_points) {
  if (model == nullptr || fitted_frame == nullptr || camera_vertices == nullptr ||
      image_points == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&] {
    const facefit::tools::FittedFace face = facefit::tools::fitted_face(*fitted_frame);
    const Eigen::VectorXf mesh =
        facefit::tools::face_mesh(*model->model, face.identity_coeffs, face.expression_coeffs);
    // Camera and pose are the same for the whole mesh, so the projection is built once, outside
    // the loop.
    const facefit::ProjectionMatrix projection = facefit::make_projection_matrix(
        facefit::make_camera_matrix(facefit::tools::frame_camera(*fitted_frame)), face.pose);
    // The mesh is one flat x, y, z vector. Vertex 4 is read from index 12, and written to
    // camera_vertices from 12 and image_points from 8.
    for (Eigen::Index vertex = 0; vertex < mesh.size() / 3; ++vertex) {
      const Eigen::Vector3f model_point = mesh.segment<3>(3 * vertex);
      const Eigen::Vector3f camera_point = facefit::camera_space_point(face.pose, model_point);
      const Eigen::Vector2f image_point = facefit::project_point(projection, model_point);
      std::copy_n(camera_point.data(), 3, camera_vertices + 3 * vertex);
      std::copy_n(image_point.data(), 2, image_points + 2 * vertex);
    }
    return FIT_OK;
  });
}

extern "C" int FITC_TrackerCreate(FitcTrackerHandle* tracker_out, FitcModelHandle model) {
  if (tracker_out == nullptr || model == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *tracker_out = nullptr;
  return facefit::status_boundary([&] {
    *tracker_out = new FitcTracker(model->model);
    return FIT_OK;
  });
}

extern "C" int FITC_TrackerDestroy(FitcTrackerHandle* tracker_ref) {
  if (tracker_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *tracker_ref;
  *tracker_ref = nullptr;
  return FIT_OK;
}

extern "C" int FITC_TrackerFit(FitcTrackerHandle tracker, FitFrame* frame, FitcTrackStep* step) {
  if (tracker == nullptr || frame == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  // The status is kept rather than returned at once, because a failure still has to be cleaned up
  // below.
  const int status = facefit::status_boundary([&] {
    const facefit::tools::TrackedFit tracked = tracker->tracker.fit(*frame);
    std::copy_n(tracked.fitted.pose, FIT_POSE_SIZE, frame->pose);
    std::copy_n(tracked.fitted.identity_coeffs, FIT_IDENTITY_COUNT, frame->identity_coeffs);
    std::copy_n(tracked.fitted.expression_coeffs, FIT_EXPRESSION_COUNT, frame->expression_coeffs);
    // `step` is optional. An unaccepted fit still returns FIT_OK, so its accepted field is how the
    // caller learns of it.
    if (step != nullptr) {
      *step = {tracked.face.accepted ? 1 : 0, tracked.track_started ? 1 : 0,
               tracked.pose_from_previous ? 1 : 0, tracked.identity_samples,
               tracked.identity_held ? 1 : 0};
    }
    return FIT_OK;
  });
  // After a failure the frame gets the unfitted answer instead of a half-written one, and the
  // tracker is reset so the next frame does not build on state from the interrupted fit.
  if (status != FIT_OK) {
    facefit::tools::write_unfitted_answer(*frame);
    tracker->tracker.reset();
    if (step != nullptr) {
      *step = {0, 0, 0, 0, 0};
    }
  }
  return status;
}

extern "C" int FITC_TrackerReset(FitcTrackerHandle tracker) {
  if (tracker == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  tracker->tracker.reset();
  return FIT_OK;
}

// *length tells the failures apart: it stays 0 when no model is found, but holds the path size
// when the buffer is null or too small. Allocate *length + 1 bytes and call again.
extern "C" int FITC_DefaultModelPath(char* path, size_t capacity, size_t* length) {
  if (length == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *length = 0;
  return facefit::status_boundary([&]() -> int {
    const facefit::tools::DefaultModelSearch search =
        facefit::tools::find_default_model(facefit::tools::FacefitProgram::companion_library);
    if (!search.found) {
      return FIT_ERROR_CANNOT_OPEN;
    }
    return copy_path_out(*search.found, path, capacity, length);
  });
}

extern "C" int FITC_ModelCopyCreate(FitcModelCopyHandle* copy_out,
                                    const char* temporary_directory) {
  if (copy_out == nullptr || temporary_directory == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *copy_out = nullptr;
  return facefit::status_boundary([&]() -> int {
    // Caught inside the boundary so that running out of memory and failing to make the file get
    // distinct statuses. If construction throws, *copy_out remains null.
    try {
      *copy_out = new FitcModelCopy{facefit::tools::ModelFileCopy(temporary_directory)};
    } catch (const std::system_error& failure) {
      return status_of_copy_failure(failure);
    }
    return FIT_OK;
  });
}

extern "C" int FITC_ModelCopyAppend(FitcModelCopyHandle copy, const void* bytes, size_t size) {
  // An empty chunk may come with a null pointer; null with a non-zero size is refused.
  if (copy == nullptr || (bytes == nullptr && size > 0)) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return facefit::status_boundary([&]() -> int {
    try {
      copy->file.append(bytes, size);
    } catch (const std::system_error& failure) {
      return status_of_copy_failure(failure);
    }
    return FIT_OK;
  });
}

extern "C" int FITC_ModelCopyPath(FitcModelCopyHandle copy, char* path, size_t capacity,
                                  size_t* length) {
  if (copy == nullptr || length == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  // *length needs no clearing beforehand, since copy_path_out sets it on both of its outcomes.
  return copy_path_out(copy->file.path(), path, capacity, length);
}

extern "C" int FITC_ModelCopyClose(FitcModelCopyHandle* copy_ref) {
  if (copy_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *copy_ref;
  *copy_ref = nullptr;
  return FIT_OK;
}
