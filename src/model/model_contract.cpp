/*
 * Decides whether a face model can serve the fit, in two stages: first the header's counts alone,
 * then the loaded model in full. Both stages stop at the first shortfall and return it as text. In
 * the second, sizes are settled before contents, because the loops at the end index lists whose
 * lengths the earlier checks have established.
 */
#include "model/model_contract.h"

#include <cmath>

#include "model/coefficient_counts.h"
#include "model/landmark_layout.h"

namespace facefit {
namespace {

// Barycentric weights the fit multiplies vertex positions by: NaN or infinity there poisons
// every landmark.
bool weights_are_finite(const SurfacePoint& point) {
  return std::isfinite(point.u) && std::isfinite(point.v);
}

// Indices are signed and zero-based, so both ends need a test: with 5 vertices, 4 passes while 5
// and -1 fail.
bool inside_mesh(const SurfacePoint& point, std::int32_t vertex_count) {
  const auto inside = [vertex_count](std::int32_t index) {
    return index >= 0 && index < vertex_count;
  };
  return inside(point.i0) && inside(point.i1) && inside(point.i2);
}

// For example, 80 found against 100 needed gives "identity coefficients: 80, needs 100". It serves
// exact counts and minimums alike.
std::string count_message(const char* what, long long found, long long needed) {
  return std::string(what) + ": " + std::to_string(found) + ", needs " + std::to_string(needed);
}

}  // namespace

std::optional<std::string> header_contract_violation(const ModelFileHeader& header) {
  if (header.vertex_count < 1) {
    return "the mesh has no vertices";
  }
  if (header.identity_count != kIdentityCount) {
    return count_message("identity coefficients", header.identity_count, kIdentityCount);
  }
  if (header.expression_count != kExpressionCount) {
    return count_message("expression coefficients", header.expression_count, kExpressionCount);
  }
  return std::nullopt;
}

std::optional<std::string> model_contract_violation(const FaceModel& model) {
  const std::int32_t vertex_count = model.vertex_count();
  // vertex_count() divides by 3 and truncates, so a mean shape of 0, 1 or 2 entries ends here.
  if (vertex_count < 1) {
    return "the mesh has no vertices";
  }
  // The remainder test catches what truncation hides: 7 entries would count as 2 vertices with one
  // value left over. Equal row counts let one row index mean the same coordinate in the mean shape
  // and both bases.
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
  // A minimum, unlike the coefficient counts, which must match exactly: extra bindings are
  // accepted.
  if (model.fixed_bindings.size() < static_cast<std::size_t>(kInnerLandmarkCount)) {
    return count_message("fixed landmark bindings",
                         static_cast<long long>(model.fixed_bindings.size()), kInnerLandmarkCount);
  }
  if (model.contour_candidates.size() < static_cast<std::size_t>(kContourLandmarkCount)) {
    return count_message("contour candidate lists",
                         static_cast<long long>(model.contour_candidates.size()),
                         kContourLandmarkCount);
  }
  // A NaN or infinity in what the fit reads makes every fit of every frame non-finite or
  // garbage; such a file is damaged, not a model. Finite values of any size are the model's own
  // business (its unit is not known here), and a fit they throw off is refused frame by frame.
  if (!model.mean_shape.allFinite()) {
    return "the mean shape holds a value that is not finite";
  }
  if (!model.identity_basis.allFinite()) {
    return "the identity basis holds a value that is not finite";
  }
  if (!model.expression_basis.allFinite()) {
    return "the expression basis holds a value that is not finite";
  }
  // Stops at the inner landmark count, not at the list's size, so a bad binding past the first 80
  // does not refuse the model.
  for (int binding = 0; binding < kInnerLandmarkCount; ++binding) {
    if (!inside_mesh(model.fixed_bindings[binding], vertex_count)) {
      return "fixed binding " + std::to_string(binding) + " has a vertex index outside 0.." +
             std::to_string(vertex_count - 1);
    }
    if (!weights_are_finite(model.fixed_bindings[binding])) {
      return "fixed binding " + std::to_string(binding) + " has a weight that is not finite";
    }
  }
  for (int list = 0; list < kContourLandmarkCount; ++list) {
    const ContourCandidates& candidates = model.contour_candidates[list];
    // start_bindings calls front() on each of these lists, which needs at least one element.
    if (candidates.empty()) {
      return "contour list " + std::to_string(list) + " is empty";
    }
    for (std::size_t candidate = 0; candidate < candidates.size(); ++candidate) {
      if (!inside_mesh(candidates[candidate], vertex_count)) {
        return "candidate " + std::to_string(candidate) + " of contour list " +
               std::to_string(list) + " has a vertex index outside 0.." +
               std::to_string(vertex_count - 1);
      }
      if (!weights_are_finite(candidates[candidate])) {
        return "candidate " + std::to_string(candidate) + " of contour list " +
               std::to_string(list) + " has a weight that is not finite";
      }
    }
  }
  // Triangles and the aux members take no part in the verdict.
  return std::nullopt;
}

}  // namespace facefit
