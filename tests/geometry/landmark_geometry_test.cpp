/*
 * Checks the geometry that ties landmarks to the mesh: the camera matrix, points on the surface,
 * the choice of a contour landmark's binding among its candidates, and the projection to the
 * image. The contour tests build a model with chosen candidate lists, give a fitter a pose and
 * camera, call update_contour_bindings and read back the bindings it picked. Pose and vertices are
 * edited directly through the test access class, and such edits last only until the fitter is
 * rebuilt.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <Eigen/Geometry>

#include "geometry/projection.h"
#include "model/camera.h"
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "support/test_models.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct CameraCase {
  CameraIntrinsics camera;
  float expected_w;
};

TEST(CameraMatrix, ScaledOrthographicOnlyForZeroPrincipalPointAndEqualFocalLengths) {
  // Negative zero compares equal to zero, so it still counts as a zero principal point. NaN equals
  // nothing, itself included, so two NaN focal lengths are not equal and w is 1.
  const CameraCase cases[] = {
      {{500.0f, 500.0f, 0.0f, 0.0f}, 0.0f},     {{500.0f, 501.0f, 0.0f, 0.0f}, 1.0f},
      {{500.0f, 500.0f, 320.0f, 240.0f}, 1.0f}, {{500.0f, 500.0f, 0.0f, 1.0f}, 1.0f},
      {{500.0f, 500.0f, -0.0f, 0.0f}, 0.0f},    {{kNaN, kNaN, 0.0f, 0.0f}, 1.0f},
      {{500.0f, 500.0f, kNaN, 0.0f}, 1.0f},
  };
  for (const CameraCase& c : cases) {
    const Eigen::Matrix3f k = make_camera_matrix(c.camera);
    EXPECT_EQ(k(2, 2), c.expected_w)
        << c.camera.fx << " " << c.camera.fy << " " << c.camera.cx << " " << c.camera.cy;
    EXPECT_EQ(is_scaled_orthographic(c.camera), c.expected_w == 0.0f);
    const float* memory = k.data();  // fx, 0, 0, 0, fy, 0, cx, cy, w in memory order
    EXPECT_TRUE(memory[0] == c.camera.fx || std::isnan(c.camera.fx));
    // The equality is expected to fail exactly when cx is NaN, so this one line covers both the
    // ordinary and the NaN rows.
    EXPECT_EQ(memory[6] == c.camera.cx, !std::isnan(c.camera.cx));
    EXPECT_EQ(memory[1], 0.0f);
    EXPECT_EQ(memory[3], 0.0f);
    EXPECT_EQ(memory[5], 0.0f);
  }
}

class LandmarkGeometryTest : public ::testing::Test {
 protected:
  // Vertices spread out in x so that candidates differ in image x under the identity rotation.
  static FaceModel spread_model() {
    FaceModel model = testing::small_fitting_model(8);
    for (int k = 0; k < 8; ++k) {
      // Vertex k lies at x = k - 3.5, from -3.5 to 3.5, so a higher index means a larger x. Tests
      // can therefore name the expected winner by its index.
      model.mean_shape.segment<3>(3 * k) << static_cast<float>(k) - 3.5f,
          0.3f * static_cast<float>(k % 3), 0.1f * static_cast<float>(k);
    }
    return model;
  }

  // Copies the current model, so lists set by earlier calls are kept, but builds a new fitter.
  // Changes made to the old fitter's pose or vertices are lost, so they must come after the last
  // call.
  void use_candidates(int list, const ContourCandidates& candidates) {
    auto edited = std::make_shared<FaceModel>(*model);
    edited->contour_candidates[list] = candidates;
    model = edited;
    fitter = std::make_unique<ExpressionFitter>(model);
    place_in_front_of_camera();
  }

  void place_in_front_of_camera() {
    // Moves the model 20 units along the optical axis, so the depths stay positive; the nonzero
    // principal point below selects the pinhole camera.
    Access::pose (*fitter)(2, 3) = 20.0f;
    fitter->set_camera({800.0f, 800.0f, 320.0f, 240.0f});
  }

  // Declared before the fitter, whose initialiser reads it.
  std::shared_ptr<const FaceModel> model = std::make_shared<FaceModel>(spread_model());
  std::unique_ptr<ExpressionFitter> fitter = std::make_unique<ExpressionFitter>(model);
};

TEST_F(LandmarkGeometryTest, SurfacePointAtAVertexIsThatVertexExactly) {
  // Vertex positions with many significant bits, so that any rounding in the weights shows.
  Access::vertices(*fitter).setLinSpaced(Access::vertices(*fitter).size(), -1.2345678f, 9.8765432f);
  const Eigen::Vector3f v4 = Access::vertices(*fitter).segment<3>(12);
  const Eigen::Vector3f v6 = Access::vertices(*fitter).segment<3>(18);
  // The third weight is 1 - u - v: (1, 0) selects i0 and (0, 0) selects i2, and both must come out
  // bit for bit.
  EXPECT_EQ(fitter->evaluate_surface_point({1.0f, 0.0f, 4, 5, 6}), v4);
  EXPECT_EQ(fitter->evaluate_surface_point({0.0f, 0.0f, 4, 5, 6}), v6);
  const Eigen::Vector3f mixed = fitter->evaluate_surface_point({0.2f, 0.3f, 4, 5, 6});
  const Eigen::Vector3f v5 = Access::vertices(*fitter).segment<3>(15);
  EXPECT_TRUE(mixed.isApprox(0.2f * v4 + 0.3f * v5 + 0.5f * v6, 1e-6f));
}

TEST_F(LandmarkGeometryTest, IdentityRotationPicksSmallestXOnTheLeftAndLargestOnTheRight) {
  // The x values are -0.5, -2.5, 2.5 and 0.5, so the smallest and largest sit in the middle of the
  // list and taking the first or last entry would fail. Landmarks 17 and 18 pin down where the
  // left side ends.
  const ContourCandidates by_vertex = {
      {1.0f, 0.0f, 3, 0, 0}, {1.0f, 0.0f, 1, 0, 0}, {1.0f, 0.0f, 6, 0, 0}, {1.0f, 0.0f, 4, 0, 0}};
  use_candidates(2, by_vertex);
  use_candidates(30, by_vertex);
  use_candidates(17, by_vertex);
  use_candidates(18, by_vertex);
  fitter->update_contour_bindings();
  EXPECT_EQ(Access::landmark_bindings(*fitter)[2].i0, 1) << "left side takes the smallest image x";
  EXPECT_EQ(Access::landmark_bindings(*fitter)[17].i0, 1);
  EXPECT_EQ(Access::landmark_bindings(*fitter)[18].i0, 6) << "right side takes the largest image x";
  EXPECT_EQ(Access::landmark_bindings(*fitter)[30].i0, 6);
}

TEST_F(LandmarkGeometryTest, RotatedModelRanksAlongTheImageOfItsXAxis) {
  // A quarter turn about the optical axis maps model x to image +y: the left side now takes
  // the candidate with the smallest image y.
  use_candidates(0, {{1.0f, 0.0f, 3, 0, 0}, {1.0f, 0.0f, 7, 0, 0}, {1.0f, 0.0f, 0, 0, 0}});
  // Set after use_candidates, which replaces the fitter. Image y now follows model x, so vertex 0
  // (-3.5) wins. Ranking by image x would pick vertex 7 instead, since its model y of 0.3 turns
  // into -0.3.
  Access::pose(*fitter).topLeftCorner<3, 3>() << 0.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f,
      1.0f;
  fitter->update_contour_bindings();
  EXPECT_EQ(Access::landmark_bindings(*fitter)[0].i0, 0);
}

TEST_F(LandmarkGeometryTest, TiesAndNaNKeepTheEarlierCandidate) {
  const SurfacePoint first{0.5f, 0.5f, 2, 5, 0};  // x = -0.5 + ... same image as the next one
  // Both are the midpoint of vertices 2 and 5, x = (-1.5 + 1.5) / 2 = 0, with the corners swapped
  // so that the result shows which one was kept.
  const SurfacePoint same_place{0.5f, 0.5f, 5, 2, 0};
  use_candidates(4, {first, same_place});
  fitter->update_contour_bindings();
  EXPECT_EQ(Access::landmark_bindings(*fitter)[4], first);

  use_candidates(5, {{1.0f, 0.0f, 2, 0, 0}, {1.0f, 0.0f, 0, 0, 0}});
  // Vertex 0 has the smaller x and would win against a finite vertex 2, but a comparison with NaN
  // is false and so cannot displace the first candidate.
  Access::vertices(*fitter)[3 * 2] = std::numeric_limits<float>::quiet_NaN();
  fitter->update_contour_bindings();
  EXPECT_EQ(Access::landmark_bindings(*fitter)[5].i0, 2) << "a NaN score never loses its place";
}

TEST_F(LandmarkGeometryTest, SingleCandidateIsAlwaysChosen) {
  const SurfacePoint only{0.1f, 0.2f, 7, 6, 5};
  use_candidates(10, {only});
  for (float angle : {-1.0f, 0.0f, 0.7f, 3.0f}) {
    // Replaces the whole rotation, so the angles do not add up from one pass to the next.
    Access::pose(*fitter).topLeftCorner<3, 3>() =
        Eigen::AngleAxisf(angle, Eigen::Vector3f::UnitY()).toRotationMatrix();
    fitter->update_contour_bindings();
    EXPECT_EQ(Access::landmark_bindings(*fitter)[10], only);
  }
}

TEST_F(LandmarkGeometryTest, ScaledOrthographicScoresUseTheUndividedPoint) {
  // Two candidates whose order in x flips between the divided and the undivided projection:
  // vertex 1 is farther left in camera space but also much farther away.
  auto edited = std::make_shared<FaceModel>(*model);
  // With the translation of 20 the depths become 80 for vertex 1 and 20 for vertex 2.
  edited->mean_shape.segment<3>(3) << -2.0f, 0.0f, 60.0f;
  edited->mean_shape.segment<3>(6) << -1.0f, 0.0f, 0.0f;
  edited->contour_candidates[3] = {{1.0f, 0.0f, 2, 0, 0}, {1.0f, 0.0f, 1, 0, 0}};
  model = edited;
  // Built by hand, as use_candidates would also set a pinhole camera.
  fitter = std::make_unique<ExpressionFitter>(model);
  Access::pose (*fitter)(2, 3) = 20.0f;

  fitter->set_camera({800.0f, 800.0f, 0.0f, 0.0f});  // w = 0
  fitter->update_contour_bindings();
  EXPECT_EQ(Access::landmark_bindings(*fitter)[3].i0, 1)
      << "undivided: x = 800·(-2) beats 800·(-1)";

  // A cy of 1 is enough to make w = 1 and leaves image x alone: the scores become 800·(-2/80) =
  // -20 and 800·(-1/20) = -40.
  fitter->set_camera({800.0f, 800.0f, 0.0f, 1.0f});  // pinhole
  fitter->update_contour_bindings();
  EXPECT_EQ(Access::landmark_bindings(*fitter)[3].i0, 2)
      << "divided: -2/80 is closer to 0 than -1/20";
}

TEST_F(LandmarkGeometryTest, InnerBindingsAreNeverTouched) {
  // Taken before the update, as a copy to compare with.
  const auto inner_before = Access::landmark_bindings(*fitter);
  Access::pose(*fitter).topLeftCorner<3, 3>() =
      Eigen::AngleAxisf(0.5f, Eigen::Vector3f::UnitY()).toRotationMatrix();
  fitter->update_contour_bindings();
  for (int landmark = kFirstInnerLandmark; landmark < kLandmarkCount; ++landmark) {
    EXPECT_EQ(Access::landmark_bindings(*fitter)[landmark], inner_before[landmark]) << landmark;
  }
}

TEST(Projection, DepthZeroKeepsTheUndividedPoint) {
  // With the last row zero the depth is 0 for any point, and the result is (2·1.5, 3·(-2)) as it
  // stands.
  ProjectionMatrix projection = ProjectionMatrix::Zero();
  projection(0, 0) = 2.0f;
  projection(1, 1) = 3.0f;
  EXPECT_EQ(project_point(projection, {1.5f, -2.0f, 7.0f}), Eigen::Vector2f(3.0f, -6.0f));
  // The homogeneous 1 now gives a depth of 2, which halves both coordinates.
  projection(2, 3) = 2.0f;
  EXPECT_EQ(project_point(projection, {1.5f, -2.0f, 7.0f}), Eigen::Vector2f(1.5f, -3.0f));
}

}  // namespace
}  // namespace facefit
