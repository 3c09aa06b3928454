#include "model/model_contract.h"

#include "model/coefficient_counts.h"
#include "model/landmark_layout.h"

namespace facefit {
namespace {

bool inside_mesh(const SurfacePoint& point, std::int32_t vertex_count) {
  const auto inside = [vertex_count](std::int32_t index) {
    return index >= 0 && index < vertex_count;
  };
  return inside(point.i0) && inside(point.i1) && inside(point.i2);
}

std::string count_message(const char* what, long long found, long long needed) {
  return std::string(what) + ": " + std::to_string(found) + ", needs " + std::to_string(needed);
}

}  // namespace

std::optional<std::string> model_contract_violation(const FaceModel& model) {
  const std::int32_t vertex_count = model.vertex_count();
  if (vertex_count < 1) {
    return "the mesh has no vertices";
  }
  if (model.mean_shape.size() % 3 != 0 || model.identity_basis.rows() != model.mean_shape.size() ||
      model.expression_basis.rows() != model.mean_shape.size()) {
    return "the bases do not have one row per vertex coordinate of the mean shape";
  }
  if (model.identity_basis.cols() != kIdentityCount) {
    return count_message("identity coefficients", model.identity_basis.cols(), kIdentityCount);
  }
  if (model.expression_basis.cols() != kExpressionCount) {
    return count_message("expression coefficients", model.expression_basis.cols(),
                         kExpressionCount);
  }
  if (model.fixed_bindings.size() < static_cast<std::size_t>(kInnerLandmarkCount)) {
    return count_message("fixed landmark bindings",
                         static_cast<long long>(model.fixed_bindings.size()), kInnerLandmarkCount);
  }
  if (model.contour_candidates.size() < static_cast<std::size_t>(kContourLandmarkCount)) {
    return count_message("contour candidate lists",
                         static_cast<long long>(model.contour_candidates.size()),
                         kContourLandmarkCount);
  }
  for (int binding = 0; binding < kInnerLandmarkCount; ++binding) {
    if (!inside_mesh(model.fixed_bindings[binding], vertex_count)) {
      return "fixed binding " + std::to_string(binding) + " has a vertex index outside 0.." +
             std::to_string(vertex_count - 1);
    }
  }
  for (int list = 0; list < kContourLandmarkCount; ++list) {
    const ContourCandidates& candidates = model.contour_candidates[list];
    if (candidates.empty()) {
      return "contour list " + std::to_string(list) + " is empty";
    }
    for (std::size_t candidate = 0; candidate < candidates.size(); ++candidate) {
      if (!inside_mesh(candidates[candidate], vertex_count)) {
        return "candidate " + std::to_string(candidate) + " of contour list " +
               std::to_string(list) + " has a vertex index outside 0.." +
               std::to_string(vertex_count - 1);
      }
    }
  }
  return std::nullopt;
}

}  // namespace facefit
