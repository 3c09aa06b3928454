#include "cli/frame_json.h"

#include <vector>

#include "geometry/camera.h"
#include "model/expression_fitter.h"
#include "synthesis/head_pose.h"

namespace facefit::cli {
namespace {

std::vector<float> to_list(const Eigen::VectorXf& values) {
  return {values.data(), values.data() + values.size()};
}

nlohmann::json head_pose_json(const tools::HeadPose& head_pose) {
  return {{"yaw_degrees", head_pose.yaw_degrees},
          {"pitch_degrees", head_pose.pitch_degrees},
          {"roll_degrees", head_pose.roll_degrees},
          {"translation",
           {head_pose.translation.x(), head_pose.translation.y(), head_pose.translation.z()}}};
}

}  // namespace

nlohmann::json frame_json(const FitFrame& frame) {
  nlohmann::json points = nlohmann::json::array();
  for (int point = 0; point < kFramePointCount; ++point) {
    points.push_back({frame.points[2 * point], frame.points[2 * point + 1]});
  }
  return {
      {"fx", frame.fx}, {"fy", frame.fy}, {"cx", frame.cx}, {"cy", frame.cy}, {"points", points}};
}

nlohmann::json ground_truth_json(const tools::GroundTruth& truth,
                                 const FrameProvenance& provenance) {
  const std::vector<float> pose(truth.pose.data(), truth.pose.data() + 16);
  return {{"pose", pose},
          {"head_pose", head_pose_json(tools::head_pose_from_pose(truth.pose))},
          {"identity_coeffs", to_list(truth.identity_coeffs)},
          {"expression_coeffs", to_list(truth.expression_coeffs)},
          {"camera",
           {{"fx", truth.camera.fx},
            {"fy", truth.camera.fy},
            {"cx", truth.camera.cx},
            {"cy", truth.camera.cy},
            {"scaled_orthographic", is_scaled_orthographic(truth.camera)}}},
          {"image", {{"width", truth.image_width}, {"height", truth.image_height}}},
          {"seed", provenance.seed},
          {"noise_px", provenance.noise_px},
          {"noise_seed", provenance.noise_seed}};
}

}  // namespace facefit::cli
