#include <gtest/gtest.h>

#include <cmath>

#include "geometry/shape_composition.h"
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "support/test_models.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

class FittingWeightsTest : public ::testing::Test {
 protected:
  std::shared_ptr<const FaceModel> model =
      std::make_shared<FaceModel>(testing::small_fitting_model(12));
  ExpressionFitter fitter{model};
};

TEST_F(FittingWeightsTest, ExpressionFreeMeshWeighsEveryVertexOne) {
  Access::identity_coeffs(fitter).setConstant(
      0.3f);  // identity moves the mesh but is not expression
  Access::vertices(fitter) =
      compose_shape(model->mean_shape, model->identity_basis, Access::identity_coeffs(fitter));
  fitter.update_fitting_weights();
  EXPECT_TRUE((fitter.vertex_weights().array() == 1.0f).all());
  for (int landmark = 93; landmark <= 112; ++landmark) {
    EXPECT_NEAR(Access::landmark_weights(fitter)[landmark], 1.0f, 1e-6f) << landmark;
  }
}

TEST_F(FittingWeightsTest, DisplacedVertexFallsOffWithItsSquaredDistance) {
  Access::vertices(fitter).segment<3>(3 * 4) += Eigen::Vector3f(1.2f, -1.6f, 0.0f);  // distance 2
  fitter.update_fitting_weights();
  EXPECT_NEAR(fitter.vertex_weights()[4], std::exp(-1.0f), 1e-6f);
  EXPECT_EQ(fitter.vertex_weights()[3], 1.0f);
  EXPECT_EQ(fitter.vertex_weights()[5], 1.0f);
}

TEST_F(FittingWeightsTest, EyesAndPupilsDoubleWhileTheMouthFollowsTheVertexWeights) {
  const SurfacePoint& mouth = Access::landmark_bindings(fitter)[112];
  Access::vertices(fitter).segment<3>(3 * mouth.i1) += Eigen::Vector3f(0.0f, 0.0f, 1.0f);
  fitter.update_fitting_weights();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const bool doubled = (landmark >= 57 && landmark <= 80) || landmark == 113 || landmark == 114;
    const bool mouth_landmark = landmark >= 93 && landmark <= 112;
    if (doubled) {
      EXPECT_EQ(Access::landmark_weights(fitter)[landmark], 2.0f) << landmark;
    } else if (!mouth_landmark) {
      EXPECT_EQ(Access::landmark_weights(fitter)[landmark], 1.0f) << landmark;
    }
  }
  const float moved = std::sqrt(std::exp(-0.5f));
  const float expected = (mouth.u * 1.0f + mouth.v * moved) + ((1.0f - mouth.u) - mouth.v) * 1.0f;
  EXPECT_FLOAT_EQ(Access::landmark_weights(fitter)[112], expected);
  EXPECT_LT(Access::landmark_weights(fitter)[112], 1.0f);
}

TEST_F(FittingWeightsTest, SquaredFaceScale) {
  const std::pair<std::int32_t, float> cases[] = {{255, 1.0f}, {10, 650.25f}, {510, 0.25f}};
  for (const auto& [face_size, scale] : cases) {
    Access::face_size(fitter) = face_size;
    EXPECT_FLOAT_EQ(fitter.squared_face_scale(), scale) << face_size;
  }
}

}  // namespace
}  // namespace facefit
