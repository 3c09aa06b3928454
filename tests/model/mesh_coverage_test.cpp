// A fitter keeps the mesh only at the vertices the fit reads. These tests compare it with a
// fitter that keeps the whole mesh, which computes exactly what the fit is defined as.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

// Distance between two floats in units in the last place (0 for equal values, also ±0).
std::int64_t ulps_apart(float a, float b) {
  // Maps float bit patterns to integers that rise with the value. Negative floats have the sign
  // bit set and their magnitude grows with the bits, so they are mirrored: -0.0 has the bits
  // INT32_MIN and gives 0, like +0.0, and the smallest negative denormal gives -1.
  const auto ordered = [](float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits < 0 ? std::int64_t{INT32_MIN} - bits : std::int64_t{bits};
  };
  // The distance between large values of opposite sign does not fit in 32 bits, hence the 64-bit
  // arithmetic.
  return std::llabs(ordered(a) - ordered(b));
}

// Walks both raw buffers with the size of a, so b must have at least as many elements, stored
// contiguously in the same order.
template <typename DenseA, typename DenseB>
std::int64_t largest_ulps_apart(const DenseA& a, const DenseB& b) {
  std::int64_t largest = 0;
  for (Eigen::Index i = 0; i < a.size(); ++i) {
    largest = std::max(largest, ulps_apart(a.data()[i], b.data()[i]));
  }
  return largest;
}

// The parameter is the model's vertex count. GoogleTest sets it before the fixture is constructed,
// so the member initialiser can already read it.
class MeshCoverageTest : public ::testing::TestWithParam<std::int32_t> {
 protected:
  std::shared_ptr<const FaceModel> model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({GetParam(), 11, false}));
};

TEST_P(MeshCoverageTest, CoversOnlyTheVerticesTheFitReads) {
  const ExpressionFitter fitter(model);
  EXPECT_LT(fitter.covered_mesh().covered.vertices.size(),
            static_cast<std::size_t>(model->vertex_count()));
  // The kept mesh stores three consecutive floats per covered vertex.
  EXPECT_EQ(Access::vertices(fitter).size(),
            3 * static_cast<Eigen::Index>(fitter.covered_mesh().covered.vertices.size()));
  // A contour landmark can be bound to different candidates during a fit, so the vertices of the
  // whole list must be kept, not only those of the starting candidate. A non-negative index means
  // the vertex is kept.
  for (const SurfacePoint& candidate : model->contour_candidates[20]) {
    EXPECT_GE(fitter.covered_mesh().covered.index_of_vertex[candidate.i1], 0);
  }
}

// On x86-64 both fitters round every operation alike, so the outputs are bit-identical. Elsewhere
// Eigen's vector kernels may fuse multiply-adds that the scalar tail of a shorter product does
// not, which moves results by rounding only.
TEST_P(MeshCoverageTest, FitsExactlyLikeTheWholeMesh) {
  // Both fitters see the same six frames in the same order, so any state carried from one frame to
  // the next is compared as well.
  ExpressionFitter covered(model);
  ExpressionFitter whole(model, MeshCoverage::whole_mesh);
  std::int64_t largest_difference = 0;
  for (std::uint32_t seed = 1; seed <= 6; ++seed) {
    const tools::GroundTruth truth = tools::random_ground_truth(*model, seed);
    const FitFrame frame = tools::synthesise_frame(model, truth, {1.0, seed});
    const CameraIntrinsics camera{frame.fx, frame.fy, frame.cx, frame.cy};
    // Only agreement is required here: a frame refused by both fitters passes, one refused by a
    // single fitter stops the test.
    ASSERT_EQ(covered.fit_frame(frame.points, camera), whole.fit_frame(frame.points, camera));
    largest_difference =
        std::max({largest_difference, largest_ulps_apart(covered.pose(), whole.pose()),
                  largest_ulps_apart(covered.identity_coeffs(), whole.identity_coeffs()),
                  largest_ulps_apart(covered.expression_coeffs(), whole.expression_coeffs())});
    // isApprox compares relative to the norms, and these bounds apply on every platform, unlike
    // the bit-exact check below.
    EXPECT_TRUE(covered.pose().isApprox(whole.pose(), 1e-4f)) << "seed " << seed;
    EXPECT_TRUE(covered.identity_coeffs().isApprox(whole.identity_coeffs(), 1e-3f))
        << "seed " << seed;
  }
#if defined(__x86_64__)
  EXPECT_EQ(largest_difference, 0) << "ulps";
#endif
  // Puts the difference into the test report, so it can be read even where it is not required to
  // be zero.
  RecordProperty("largest_difference_ulps", static_cast<int>(largest_difference));
}

// Drives the fit step by step instead of through fit_frame, so that the kept mesh can be compared
// after each iteration with one rebuilt from the model and the current coefficients.
TEST_P(MeshCoverageTest, CoveredVerticesFollowMeanPlusBasesTimesCoefficients) {
  ExpressionFitter fitter(model);
  const tools::GroundTruth truth = tools::random_ground_truth(*model, 4);
  const FitFrame frame = tools::synthesise_frame(model, truth, {0.5, 4});
  ASSERT_EQ(fitter.take_frame(frame.points, {frame.fx, frame.fy, frame.cx, frame.cy}),
            FitOutcome::accepted);
  // The iterations start from the pose, contour bindings and weights prepared here, after
  // take_frame has accepted the landmarks and camera.
  fitter.estimate_initial_pose();
  fitter.update_contour_bindings();
  fitter.update_fitting_weights();
  RegularizationWeights weights = initial_regularization();
  for (int iteration = 0; iteration < 3; ++iteration) {
    fitter.run_iteration(weights);
    const Eigen::VectorXf whole_mesh = model->mean_shape +
                                       model->identity_basis * Access::identity_coeffs(fitter) +
                                       model->expression_basis * Access::expression_coeffs(fitter);
    for (std::size_t j = 0; j < fitter.covered_mesh().covered.vertices.size(); ++j) {
      // j counts kept vertices, while vertices[j] is the vertex number in the model. If
      // vertices[2] were 7, floats 6 to 8 of the kept mesh would be compared with floats 21 to 23
      // of the whole one.
      const Eigen::Vector3f expected = whole_mesh.segment<3>(
          3 * static_cast<Eigen::Index>(fitter.covered_mesh().covered.vertices[j]));
      const Eigen::Vector3f kept =
          Access::vertices(fitter).segment<3>(3 * static_cast<Eigen::Index>(j));
      // The tolerance is absolute, in model units, because the two sides may round their sums
      // differently.
      ASSERT_LT((kept - expected).cwiseAbs().maxCoeff(), 1e-5f)
          << "covered vertex " << j << " after iteration " << iteration;
    }
  }
}

// Each size runs the three parameterised tests above, which gives nine tests.
INSTANTIATE_TEST_SUITE_P(VertexCounts, MeshCoverageTest, ::testing::Values(400, 2000, 9000));

}  // namespace
}  // namespace facefit
