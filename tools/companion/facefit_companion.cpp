#include "companion/facefit_companion.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "landmarks/ibug68_adapter.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "models/default_model.h"
#include "synthesis/fit_report.h"
#include "synthesis/head_pose.h"

struct FitcModel {
  std::shared_ptr<const facefit::FaceModel> model;
};

namespace {

template <typename Body>
int guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return FIT_ERROR_OUT_OF_MEMORY;
  } catch (...) {
    return FIT_ERROR_INTERNAL;
  }
}

}  // namespace

extern "C" int FITC_FramePointsFromIbug68(const float* ibug_points, float* frame_points) {
  if (ibug_points == nullptr || frame_points == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return guarded([&] {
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

extern "C" int FITC_ModelOpen(FitcModelHandle* model_out, const char* model_path) {
  if (model_out == nullptr || model_path == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *model_out = nullptr;
  return guarded([&] {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(model_path, "rb"),
                                                         &std::fclose);
    if (!file) {
      return FIT_ERROR_CANNOT_OPEN;
    }
    std::shared_ptr<const facefit::FaceModel> model = facefit::load_face_model(file.get());
    if (!model || facefit::model_contract_violation(*model)) {
      return FIT_ERROR_INVALID_MODEL;
    }
    *model_out = new FitcModel{std::move(model)};
    return FIT_OK;
  });
}

extern "C" int FITC_ModelClose(FitcModelHandle* model_ref) {
  if (model_ref == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  delete *model_ref;
  *model_ref = nullptr;
  return FIT_OK;
}

extern "C" int FITC_FitReport(FitcModelHandle model, const FitFrame* fitted_frame,
                              float* yaw_pitch_roll, float* landmarks, float* rms_px) {
  if (model == nullptr || fitted_frame == nullptr || yaw_pitch_roll == nullptr ||
      landmarks == nullptr || rms_px == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  return guarded([&] {
    const facefit::tools::FittedFace face = facefit::tools::fitted_face(*fitted_frame);
    if (!face.accepted) {
      return FIT_ERROR_BAD_ARGUMENT;
    }
    const Eigen::VectorXf mesh =
        facefit::tools::face_mesh(*model->model, face.identity_coeffs, face.expression_coeffs);
    const facefit::tools::LandmarkReprojection reprojection =
        facefit::tools::reproject_landmarks(model->model, *fitted_frame, face.pose, mesh);
    const facefit::tools::HeadPose head = facefit::tools::head_pose_from_pose(face.pose);
    yaw_pitch_roll[0] = static_cast<float>(head.yaw_degrees);
    yaw_pitch_roll[1] = static_cast<float>(head.pitch_degrees);
    yaw_pitch_roll[2] = static_cast<float>(head.roll_degrees);
    for (int k = 0; k < facefit::kLandmarkCount; ++k) {
      landmarks[2 * k] = reprojection.projected_px[k].x();
      landmarks[2 * k + 1] = reprojection.projected_px[k].y();
    }
    *rms_px = static_cast<float>(reprojection.rms_px);
    return FIT_OK;
  });
}

extern "C" int FITC_DefaultModelPath(char* path, size_t capacity, size_t* length) {
  if (length == nullptr) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  *length = 0;
  return guarded([&] {
    const facefit::tools::DefaultModelSearch search =
        facefit::tools::find_default_model(facefit::tools::FacefitProgram::companion_library);
    if (!search.found) {
      return FIT_ERROR_CANNOT_OPEN;
    }
    *length = search.found->size();
    if (path == nullptr || capacity <= search.found->size()) {
      return FIT_ERROR_BAD_ARGUMENT;
    }
    std::memcpy(path, search.found->c_str(), search.found->size() + 1);
    return FIT_OK;
  });
}
