#include "companion/facefit_companion.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "expressions/model_expression_names.h"
#include "landmarks/ibug68_adapter.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "synthesis/fit_report.h"
#include "synthesis/head_pose.h"

struct FitcModel {
  std::shared_ptr<const facefit::FaceModel> model;
  std::vector<std::string> expression_names;  // one per column, expression_<j> when unnamed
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
    const auto expression_count = static_cast<std::int32_t>(model->expression_basis.cols());
    const facefit::tools::StoredExpressionNames stored =
        facefit::tools::read_expression_names(file.get(), expression_count);
    if (stored.damage) {
      return FIT_ERROR_INVALID_MODEL;
    }
    *model_out = new FitcModel{
        std::move(model), facefit::tools::expression_column_names(stored.names, expression_count)};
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

extern "C" int FITC_ExpressionName(FitcModelHandle model, int index, char* name, int capacity) {
  if (model == nullptr || name == nullptr || index < 0 ||
      index >= static_cast<int>(model->expression_names.size())) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  const std::string& stored = model->expression_names[static_cast<std::size_t>(index)];
  if (capacity <= 0 || stored.size() >= static_cast<std::size_t>(capacity)) {
    return FIT_ERROR_BAD_ARGUMENT;
  }
  std::memcpy(name, stored.c_str(), stored.size() + 1);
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
