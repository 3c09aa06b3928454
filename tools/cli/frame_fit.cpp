/*
 * Fits one frame through the C interface and turns the outcome into JSON. fit_frame_source
 * produces a FrameFit, whose accepted flag decides what follows: without it there is no
 * reprojection error, and fit_result_json writes null for the values that would depend on a fit.
 * check_truth_matches belongs before any comparison with a truth. The remaining functions lay out
 * JSON text and number output files, and nothing here keeps state between calls.
 */
#include "cli/frame_fit.h"

#include <cassert>
#include <chrono>
#include <cstdio>
#include <vector>

#include "cli/command_error.h"
#include "cli/fitter_handle.h"
#include "cli/frame_json.h"
#include "cli/standard_output.h"
#include "model/camera.h"
#include "report/head_pose.h"

namespace facefit::cli {
namespace {

std::vector<float> to_list(const Eigen::VectorXf& values) {
  // Two pointers in braces select the iterator constructor, so this copies the whole range.
  return {values.data(), values.data() + values.size()};
}

// Writes the matrix twice, by rows for reading and as its 16 stored values. In column-major order
// the x translation, rows[0][3], is entry 12 of the flat list.
nlohmann::ordered_json pose_json(const PoseMatrix& pose) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (int row = 0; row < 4; ++row) {
    rows.push_back({pose(row, 0), pose(row, 1), pose(row, 2), pose(row, 3)});
  }
  return {{"rows", rows}, {"column_major", std::vector<float>(pose.data(), pose.data() + 16)}};
}

nlohmann::ordered_json truth_errors_json(const tools::TruthErrors& errors) {
  const Eigen::Vector3d& difference = errors.translation_difference;
  // Two numbers in braces make a JSON array, so z can be appended. When depth was not compared the
  // array stays at two entries, matching the "xy" label below.
  nlohmann::ordered_json translation_difference = {difference.x(), difference.y()};
  if (errors.depth_compared) {
    translation_difference.push_back(difference.z());
  }
  return {{"rotation_degrees", errors.rotation_degrees},
          {"translation_compared", errors.depth_compared ? "xyz" : "xy"},
          {"translation_difference", translation_difference},
          {"translation", errors.translation_error},
          {"identity_rms", errors.identity_rms},
          {"identity_max_abs", errors.identity_max_abs},
          {"expression_rms", errors.expression_rms},
          {"expression_max_abs", errors.expression_max_abs}};
}

// Exact equality, without tolerance: a difference in the last bit of one value makes the cameras
// different.
bool same_camera(const CameraIntrinsics& a, const CameraIntrinsics& b) {
  return a.fx == b.fx && a.fy == b.fy && a.cx == b.cx && a.cy == b.cy;
}

// True when no object occurs at any depth, so [[1, 2], [3, 4]] and an empty array qualify, while
// an array holding one object does not.
bool is_scalar_array(const nlohmann::ordered_json& json) {
  for (const nlohmann::ordered_json& element : json) {
    if (element.is_object() || (element.is_array() && !is_scalar_array(element))) {
      return false;
    }
  }
  return true;
}

std::string join_inline(const nlohmann::ordered_json& array) {
  std::string text = "[";
  for (std::size_t i = 0; i < array.size(); ++i) {
    text += (i == 0 ? "" : ", ") + (array[i].is_array() ? join_inline(array[i]) : array[i].dump());
  }
  return text + "]";
}

}  // namespace

FrameFit fit_frame_source(FitHandle handle, const FrameSource& source,
                          const std::shared_ptr<const FaceModel>& model) {
  FrameFit fit;
  // The library writes its answer into the frame it is given. Working on a copy keeps the source
  // unchanged, so it can be fitted repeatedly.
  fit.fitted = source.frame;
  // The clock covers the library call alone, leaving out the copy above and the mesh and
  // reprojection work below.
  const auto start = std::chrono::steady_clock::now();
  const int status = FIT_SingleRGB(handle, &fit.fitted);
  const auto stop = std::chrono::steady_clock::now();
  if (status != FIT_OK) {
    throw CommandError(source.name + ": the fit failed: " + fit_status_name(status));
  }
  fit.fit_time_ms = std::chrono::duration<double, std::milli>(stop - start).count();
  fit.face = tools::fitted_face(fit.fitted);
  // For a frame that was not accepted, reprojection stays empty, and callers must test it before
  // use.
  if (fit.face.accepted) {
    const Eigen::VectorXf mesh =
        tools::face_mesh(*model, fit.face.identity_coeffs, fit.face.expression_coeffs);
    fit.reprojection = tools::reproject_landmarks(model, fit.fitted, fit.face.pose, mesh);
  }
  return fit;
}

void check_truth_matches(const tools::GroundTruth& truth, const std::string& truth_name,
                         const FrameSource& source, const FaceModel& model) {
  if (!same_camera(truth.camera, tools::frame_camera(source.frame))) {
    throw CommandError(truth_name + ": its camera is not the camera of " + source.name);
  }
  // Coefficients are compared index by index, so a truth made with a model of another size has no
  // meaningful error.
  if (truth.identity_coeffs.size() != model.identity_basis.cols() ||
      truth.expression_coeffs.size() != model.expression_basis.cols()) {
    throw CommandError(truth_name + ": has " + std::to_string(truth.identity_coeffs.size()) +
                       " identity and " + std::to_string(truth.expression_coeffs.size()) +
                       " expression coefficients, the model " +
                       std::to_string(model.identity_basis.cols()) + " and " +
                       std::to_string(model.expression_basis.cols()));
  }
}

nlohmann::ordered_json named_expressions_json(const std::vector<std::string>& expression_names,
                                              const Eigen::VectorXf& expression_coeffs) {
  // Gone in builds with NDEBUG, so the caller must ensure one name per coefficient; the loop
  // indexes the names without a check. A repeated name would keep just its last value.
  assert(static_cast<Eigen::Index>(expression_names.size()) == expression_coeffs.size());
  nlohmann::ordered_json named = nlohmann::ordered_json::object();
  for (Eigen::Index j = 0; j < expression_coeffs.size(); ++j) {
    named[expression_names[static_cast<std::size_t>(j)]] = expression_coeffs[j];
  }
  return named;
}

nlohmann::ordered_json fit_result_json(const FrameSource& source, const FrameFit& fit,
                                       const tools::GroundTruth* truth,
                                       const std::vector<std::string>& expression_names) {
  const bool accepted = fit.face.accepted;
  // These keys are present for every frame. On a frame that was not accepted, head_pose and
  // reprojection_rms_px are null, while pose and the coefficients are written as the library left
  // them.
  nlohmann::ordered_json result = {
      {"frame", source.name},
      {"accepted", accepted},
      {"camera",
       is_scaled_orthographic(tools::frame_camera(fit.fitted)) ? "scaled-orthographic" : "pinhole"},
      {"pose", pose_json(fit.face.pose)},
      {"head_pose", accepted ? head_pose_json(tools::head_pose_from_pose(fit.face.pose))
                             : nlohmann::ordered_json()},
      {"identity_coeffs", to_list(fit.face.identity_coeffs)},
      {"expression_coeffs", to_list(fit.face.expression_coeffs)},
      {"expressions", named_expressions_json(expression_names, fit.face.expression_coeffs)},
      {"reprojection_rms_px", fit.reprojection ? nlohmann::ordered_json(fit.reprojection->rms_px)
                                               : nlohmann::ordered_json()},
      {"fit_time_ms", fit.fit_time_ms}};
  if (!source.input_note.empty()) {
    result["input"] = source.input_note;
  }
  // No truth given leaves the key out; a truth given for an unaccepted frame yields the key with
  // null.
  if (truth != nullptr) {
    // The unfitted answer is no estimate, so it has no error to speak of.
    result["truth_errors"] = accepted ? truth_errors_json(tools::truth_errors(fit.face, *truth))
                                      : nlohmann::ordered_json();
  }
  return result;
}

// Objects, and arrays that contain objects, spread over lines; other arrays stay on one line. The
// indent applies to the inner lines and the closing bracket, not to the first line, which the
// caller has already positioned after a key or its own indentation.
std::string readable_json(const nlohmann::ordered_json& json, int indent) {
  const std::string inner(static_cast<std::size_t>(indent + 2), ' ');
  const std::string outer(static_cast<std::size_t>(indent), ' ');
  if (json.is_object() && !json.empty()) {
    std::string text = "{\n";
    std::size_t member = 0;
    for (auto it = json.begin(); it != json.end(); ++it, ++member) {
      // Dumping the key as a JSON string adds the quotes and escapes special characters.
      text += inner + nlohmann::ordered_json(it.key()).dump() + ": " +
              readable_json(*it, indent + 2) + (member + 1 < json.size() ? ",\n" : "\n");
    }
    return text + outer + "}";
  }
  if (json.is_array() && !json.empty() && !is_scalar_array(json)) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < json.size(); ++i) {
      text += inner + readable_json(json[i], indent + 2) + (i + 1 < json.size() ? ",\n" : "\n");
    }
    return text + outer + "]";
  }
  return json.is_array() ? join_inline(json) : json.dump();
}

std::string numbered_output_path(const std::string& path, std::size_t index, std::size_t count) {
  // Standard output takes one file; several of them are refused as one output named twice.
  if (count <= 1 || names_standard_output(path)) {
    return path;
  }
  // Zero-padding to the width of the count keeps names in order when sorted: with 12 frames,
  // out.svg at index 0 becomes out-01.svg.
  const std::size_t width = std::to_string(count).size();
  char number[32];
  std::snprintf(number, sizeof number, "-%0*zu", static_cast<int>(width), index + 1);
  const std::size_t slash = path.find_last_of('/');
  const std::size_t dot = path.find_last_of('.');
  // The dot must lie inside the file name and not begin it. Thus a.b/out gets its number at the
  // end, and so does dir/.hidden, where the dot directly follows the slash.
  const bool has_extension =
      dot != std::string::npos && dot > 0 && (slash == std::string::npos || dot > slash + 1);
  return has_extension ? path.substr(0, dot) + number + path.substr(dot) : path + number;
}

}  // namespace facefit::cli
