#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/frame_input.h"
#include "facefit.h"
#include "model/face_model.h"
#include "report/fit_report.h"
#include "synthesis/ground_truth.h"

namespace facefit::cli {

// One frame fitted through the C interface, with what the report on it needs.
struct FrameFit {
  FitFrame fitted;  // the record after FIT_SingleRGB: inputs as given, outputs filled
  tools::FittedFace face;
  std::optional<tools::LandmarkReprojection> reprojection;  // for accepted frames only
  double fit_time_ms = 0.0;                                 // FIT_SingleRGB alone, wall clock
};

// Fits source.frame on `handle` (a fitter of `model`'s file) and measures the landmark
// reprojection of the answer. Throws CommandError naming the frame when FIT_SingleRGB fails.
FrameFit fit_frame_source(FitHandle handle, const FrameSource& source,
                          const std::shared_ptr<const FaceModel>& model);

// The truth must describe the frame: same intrinsics, the model's coefficient counts. Throws
// CommandError "<truth file>: <reason>" otherwise.
void check_truth_matches(const tools::GroundTruth& truth, const std::string& truth_name,
                         const FrameSource& source, const FaceModel& model);

// The result object `facefit fit` prints for one frame: frame, accepted, camera, pose (rows and
// column-major), head_pose, identity_coeffs, expression_coeffs, expressions (the same values by
// name, `expression_names` one per column), reprojection_rms_px, fit_time_ms, and truth_errors
// when a truth is given. head_pose, reprojection_rms_px and truth_errors are null for a frame
// that was not fitted.
nlohmann::ordered_json fit_result_json(const FrameSource& source, const FrameFit& fit,
                                       const tools::GroundTruth* truth,
                                       const std::vector<std::string>& expression_names);

// {"<name of column 0>": coefficient 0, ...} in column order.
nlohmann::ordered_json named_expressions_json(const std::vector<std::string>& expression_names,
                                              const Eigen::VectorXf& expression_coeffs);

// JSON for people: objects one member per line, arrays of numbers on one line.
std::string readable_json(const nlohmann::ordered_json& json, int indent = 0);

// "face.svg" for one output; "face-007.svg" for the 7th of several (numbered from 1, zero-padded
// to the width of the count), the number going before the extension. "-" (stdout) stays "-".
std::string numbered_output_path(const std::string& path, std::size_t index, std::size_t count);

}  // namespace facefit::cli
