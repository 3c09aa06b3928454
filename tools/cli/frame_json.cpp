/*
 * Converts frames, head poses and ground truths to JSON and back. The writers build ordered_json,
 * which keeps members in the order they are listed. The readers fetch values through small helpers
 * that check presence and type, narrow numbers to float in one place, and throw std::runtime_error
 * naming the offending key or point. These messages carry no file name; the callers that read
 * files put it in front.
 */
#include "cli/frame_json.h"

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/camera.h"
#include "model/landmark_layout.h"

namespace facefit::cli {
namespace {

// The two pointers select the vector's iterator-range constructor, so this copies the coefficients
// in order; an empty vector gives an empty list.
std::vector<float> to_list(const Eigen::VectorXf& values) {
  return {values.data(), values.data() + values.size()};
}

// Rounds to the nearest float; magnitudes beyond float's range become infinite, as the
// conversion itself would give on IEEE hardware but without leaving defined behaviour.
float to_float(const nlohmann::json& number) {
  // Going through double lets integers and fractions take the same path, and the range is tested
  // before narrowing: 1e39 exceeds the largest float, about 3.4e38, and becomes infinity.
  const double value = number.get<double>();
  if (value > std::numeric_limits<float>::max()) {
    return std::numeric_limits<float>::infinity();
  }
  if (value < -std::numeric_limits<float>::max()) {
    return -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(value);
}

// Returns a reference into `object`, not a copy, so the result must not outlive the JSON it came
// from.
const nlohmann::json& member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end()) {
    throw std::runtime_error(std::string("\"") + key + "\" is missing");
  }
  return *found;
}

float number_member(const nlohmann::json& object, const char* key) {
  const nlohmann::json& value = member(object, key);
  // Integers and fractions both pass, so 500 and 500.0 read alike; a quoted "500", true or null is
  // refused.
  if (!value.is_number()) {
    throw std::runtime_error(std::string("\"") + key + "\" is not a number");
  }
  return to_float(value);
}

// Accepts a list of any length, including an empty one. The pose's length is checked by
// ground_truth_from_json; coefficient counts depend on the model and are not checked here.
Eigen::VectorXf number_list(const nlohmann::json& object, const char* key) {
  const nlohmann::json& values = member(object, key);
  if (!values.is_array()) {
    throw std::runtime_error(std::string("\"") + key + "\" is not a list of numbers");
  }
  Eigen::VectorXf list(static_cast<Eigen::Index>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i].is_number()) {
      throw std::runtime_error(std::string("\"") + key + "\" entry " + std::to_string(i) +
                               " is not a number");
    }
    list[static_cast<Eigen::Index>(i)] = to_float(values[i]);
  }
  return list;
}

}  // namespace

nlohmann::ordered_json frame_json(const FitFrame& frame) {
  nlohmann::ordered_json points = nlohmann::ordered_json::array();
  for (int point = 0; point < kFramePointCount; ++point) {
    // Coordinates are stored interleaved, so point 2 comes from entries 4 and 5. Each float widens
    // to double exactly, which lets to_float recover the same value.
    points.push_back({frame.points[2 * point], frame.points[2 * point + 1]});
  }
  return {
      {"fx", frame.fx}, {"fy", frame.fy}, {"cx", frame.cx}, {"cy", frame.cy}, {"points", points}};
}

FitFrame frame_from_json(const nlohmann::json& json) {
  if (!json.is_object()) {
    throw std::runtime_error("a frame is a JSON object with fx, fy, cx, cy and points");
  }
  FitFrame frame{};
  frame.fx = number_member(json, "fx");
  frame.fy = number_member(json, "fy");
  frame.cx = number_member(json, "cx");
  frame.cy = number_member(json, "cy");
  const nlohmann::json& points = member(json, "points");
  if (!points.is_array()) {
    throw std::runtime_error("\"points\" is not a list of [x, y] pairs");
  }
  // Must come before the loop, which writes entries 2 * point and 2 * point + 1 with no bounds
  // check of its own. With 122 points the last pair lands in entries 242 and 243.
  if (points.size() != kFramePointCount) {
    throw std::runtime_error("\"points\" has " + std::to_string(points.size()) + " points, not " +
                             std::to_string(kFramePointCount));
  }
  for (std::size_t point = 0; point < points.size(); ++point) {
    const nlohmann::json& pair = points[point];
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) {
      throw std::runtime_error("point " + std::to_string(point) +
                               " is not an [x, y] pair of numbers");
    }
    frame.points[2 * point] = to_float(pair[0]);
    frame.points[2 * point + 1] = to_float(pair[1]);
  }
  return frame;
}

nlohmann::ordered_json head_pose_json(const tools::HeadPose& head_pose) {
  return {{"yaw_degrees", head_pose.yaw_degrees},
          {"pitch_degrees", head_pose.pitch_degrees},
          {"roll_degrees", head_pose.roll_degrees},
          {"translation",
           {head_pose.translation.x(), head_pose.translation.y(), head_pose.translation.z()}}};
}

nlohmann::ordered_json ground_truth_json(const tools::GroundTruth& truth,
                                         const FrameProvenance& provenance) {
  // Copies the matrix in storage order, column by column: entry 1 is row 1 of column 0, and entry
  // 4 is row 0 of column 1.
  const std::vector<float> pose(truth.pose.data(), truth.pose.data() + 16);
  // head_pose and scaled_orthographic are derived from the pose and the camera for the reader's
  // convenience. ground_truth_from_json ignores them, as it does the seeds and the noise, so
  // editing them in a file does not change the truth read back.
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

tools::GroundTruth ground_truth_from_json(const nlohmann::json& json) {
  if (!json.is_object()) {
    throw std::runtime_error("a ground truth is a JSON object with pose, coefficients and camera");
  }
  tools::GroundTruth truth;
  const Eigen::VectorXf pose = number_list(json, "pose");
  // The Map below reads 16 floats from the list's memory without checking its length, so a shorter
  // list has to be refused first.
  if (pose.size() != 16) {
    throw std::runtime_error("\"pose\" has " + std::to_string(pose.size()) +
                             " values, not 16 (column-major 4x4)");
  }
  truth.pose = Eigen::Map<const PoseMatrix>(pose.data());
  truth.identity_coeffs = number_list(json, "identity_coeffs");
  truth.expression_coeffs = number_list(json, "expression_coeffs");
  const nlohmann::json& camera = member(json, "camera");
  if (!camera.is_object()) {
    throw std::runtime_error("\"camera\" is not an object with fx, fy, cx, cy");
  }
  // Braced initialisers are evaluated left to right, so when several intrinsics are missing the
  // error names the first in the order fx, fy, cx, cy.
  truth.camera = {number_member(camera, "fx"), number_member(camera, "fy"),
                  number_member(camera, "cx"), number_member(camera, "cy")};
  // The image size is optional: without an "image" object the sizes keep what GroundTruth starts
  // with, and an object lacking width or height gives 0 for that one.
  if (const auto image = json.find("image"); image != json.end() && image->is_object()) {
    truth.image_width = image->value("width", 0);
    truth.image_height = image->value("height", 0);
  }
  return truth;
}

}  // namespace facefit::cli
