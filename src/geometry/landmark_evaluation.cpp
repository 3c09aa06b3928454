#include "model/expression_fitter.h"

namespace facefit {

Eigen::Vector3f ExpressionFitter::evaluate_surface_point(const SurfacePoint& model_point) const {
  const SurfacePoint point = covered_point(model_point);
  // The third weight is formed in double so that u = 1, v = 0 gives exactly 0 and the point
  // lands exactly on a vertex.
  const auto third_weight =
      static_cast<float>((1.0 - static_cast<double>(point.u)) - static_cast<double>(point.v));
  const float* p0 = vertices.data() + 3 * static_cast<Eigen::Index>(point.i0);
  const float* p1 = vertices.data() + 3 * static_cast<Eigen::Index>(point.i1);
  const float* p2 = vertices.data() + 3 * static_cast<Eigen::Index>(point.i2);
  Eigen::Vector3f position;
  for (int c = 0; c < 3; ++c) {
    position[c] = (point.u * p0[c] + point.v * p1[c]) + third_weight * p2[c];
  }
  return position;
}

}  // namespace facefit
