/*
 * Checks how vertex weights fall off as vertices leave the shape that the identity coefficients
 * alone give, and how landmark weights follow them. The fixture starts at the mean shape with zero
 * identity, so nothing is displaced; a test then moves vertices or sets coefficients, calls
 * update_weights and reads both weight vectors. The face scale is tested separately, without the
 * fixture.
 */
#include "geometry/fitting_weights.h"

#include <gtest/gtest.h>

#include <cmath>

#include "geometry/shape_composition.h"
#include "model/covered_mesh.h"
#include "model/landmark_bindings.h"
#include "model/landmark_layout.h"
#include "support/test_models.h"

namespace facefit {
namespace {

// The fitting weights of the small model's mesh as a test sets it, with the bindings a reset
// fitter holds.
class FittingWeightsTest : public ::testing::Test {
 protected:
  void update_weights() {
    vertex_weights.setOnes(static_cast<Eigen::Index>(mesh.weighted.vertices.size()));
    landmark_weights.setOnes();
    compute_fitting_weights(mesh.weighted, {mesh.covered, vertices}, identity_coeffs, bindings,
                            vertex_weights, landmark_weights);
  }

  // Must stay the first member: the mesh, vertices, coefficients and bindings are initialised from
  // it in declaration order.
  FaceModel model = testing::small_fitting_model(12);
  CoveredMesh mesh = cover_mesh(model, MeshCoverage::whole_mesh);
  Eigen::VectorXf vertices = model.mean_shape;
  Eigen::VectorXf identity_coeffs = Eigen::VectorXf::Zero(model.identity_basis.cols());
  LandmarkBindings bindings = start_bindings(model);
  Eigen::VectorXf vertex_weights;
  LandmarkVector landmark_weights;
};

TEST_F(FittingWeightsTest, ExpressionFreeMeshWeighsEveryVertexOne) {
  identity_coeffs.setConstant(0.3f);  // identity moves the mesh but is not expression
  vertices = compose_shape(model.mean_shape, model.identity_basis, identity_coeffs);
  update_weights();
  EXPECT_TRUE((vertex_weights.array() == 1.0f).all());
  for (int landmark = kMouthLandmarks.first; landmark <= kMouthLandmarks.last; ++landmark) {
    // Blending three ones with u, v and 1 - u - v can round, so this is not an exact comparison.
    EXPECT_NEAR(landmark_weights[landmark], 1.0f, 1e-6f) << landmark;
  }
}

TEST_F(FittingWeightsTest, DisplacedVertexFallsOffWithItsSquaredDistance) {
  // The squared distance is 1.44 + 2.56 = 4 and the expected weight exp(-1), which is exp(-d²/4).
  vertices.segment<3>(3 * 4) += Eigen::Vector3f(1.2f, -1.6f, 0.0f);  // distance 2
  update_weights();
  EXPECT_NEAR(vertex_weights[4], std::exp(-1.0f), 1e-6f);
  EXPECT_EQ(vertex_weights[3], 1.0f);
  EXPECT_EQ(vertex_weights[5], 1.0f);
}

TEST_F(FittingWeightsTest, EyesAndPupilsDoubleWhileTheMouthFollowsTheVertexWeights) {
  const SurfacePoint& mouth = bindings[112];
  vertices.segment<3>(3 * mouth.i1) += Eigen::Vector3f(0.0f, 0.0f, 1.0f);
  update_weights();
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const bool doubled = kEyeLandmarks.contains(landmark) || kPupilLandmarks.contains(landmark);
    if (doubled) {
      EXPECT_EQ(landmark_weights[landmark], 2.0f) << landmark;
    } else if (!kMouthLandmarks.contains(landmark)) {
      EXPECT_EQ(landmark_weights[landmark], 1.0f) << landmark;
    }
  }
  // A distance of 1 gives exp(-1/4), written here as the square root of exp(-1/2). Only corner i1
  // moved, so only the v term shrinks.
  const float moved = std::sqrt(std::exp(-0.5f));
  const float expected = (mouth.u * 1.0f + mouth.v * moved) + ((1.0f - mouth.u) - mouth.v) * 1.0f;
  EXPECT_FLOAT_EQ(landmark_weights[112], expected);
  EXPECT_LT(landmark_weights[112], 1.0f);
}

TEST(SquaredFaceScale, IsTheSquareOf255OverTheFaceSize) {
  // For size 10, 255 / 10 = 25.5 and 25.5² = 650.25.
  const std::pair<std::int32_t, float> cases[] = {{255, 1.0f}, {10, 650.25f}, {510, 0.25f}};
  for (const auto& [face_size, scale] : cases) {
    EXPECT_FLOAT_EQ(squared_face_scale(face_size), scale) << face_size;
  }
}

}  // namespace
}  // namespace facefit
