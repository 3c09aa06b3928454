/*
 * Checks single coefficient steps of ExpressionFitter against reference steps worked out
 * separately in double precision. The reference differentiates the landmark projection
 * numerically, builds the normal equations with their priors and solves them by LDLT. The tests
 * set the fitter's state directly through Access: they move the mesh to a target, record its
 * projections as observations, and put the mesh back before asking for a step. The reference has
 * to be computed before the update, since it reads the fitter's live mesh and pose. Further tests
 * cover the agreement of mesh and coefficients, the regularisation terms and the linear solver.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <Eigen/Cholesky>
#include <Eigen/LU>

#include "fitting/expression_regularization.h"
#include "model/expression_fitter.h"
#include "model/normal_equations.h"
#include "support/expression_fitter_access.h"
#include "support/landmark_scene.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

const CameraIntrinsics kCamera{900.0f, 900.0f, 640.0f, 360.0f};
// Landmark pairs whose difference in image position forms an extra residual of the expression
// step. The order within a pair does not matter: swapping the two flips the sign of both the
// Jacobian rows and the residual, which cancels in the products.
constexpr int kPairs[13][2] = {{106, 112}, {107, 111}, {108, 110}, {58, 68}, {59, 67},
                               {60, 66},   {61, 65},   {62, 64},   {70, 80}, {71, 79},
                               {72, 78},   {73, 77},   {74, 76}};

// The landmark projections of a fitter as a function of one coefficient vector, in double, with
// the pinhole camera: the reference the coefficient steps are checked against.
class ProjectionModel {
 public:
  // Copies the basis but keeps a reference to the fitter, so the fitter must outlive this object,
  // and any change to its mesh or pose shows in the next projection.
  ProjectionModel(const ExpressionFitter& fitter, const Eigen::MatrixXf& basis)
      : fitter_(fitter), basis_(basis.cast<double>()) {}

  // The change is added to the fitter's current vertices, so a zero vector projects the mesh as it
  // stands, whatever its coefficients are. The result holds x and y of landmark w at 2w and 2w +
  // 1.
  Eigen::VectorXd project(const Eigen::VectorXd& coefficient_change) const {
    const Eigen::VectorXd mesh = fitter_.vertices().cast<double>() + basis_ * coefficient_change;
    const Eigen::Matrix3d rotation = fitter_.pose().topLeftCorner<3, 3>().cast<double>();
    const Eigen::Vector3d translation = fitter_.pose().topRightCorner<3, 1>().cast<double>();
    Eigen::VectorXd image(2 * kLandmarkCount);
    for (int w = 0; w < kLandmarkCount; ++w) {
      const SurfacePoint& b = fitter_.landmark_bindings()[w];
      // Each landmark lies on a triangle; only two barycentric weights are stored, and the third
      // is what they leave of 1.
      const Eigen::Vector3d position = b.u * mesh.segment<3>(3 * b.i0) +
                                       b.v * mesh.segment<3>(3 * b.i1) +
                                       (1.0 - b.u - b.v) * mesh.segment<3>(3 * b.i2);
      const Eigen::Vector3d camera_point = rotation * position + translation;
      image[2 * w] = kCamera.cx + kCamera.fx * camera_point.x() / camera_point.z();
      image[2 * w + 1] = kCamera.cy + kCamera.fy * camera_point.y() / camera_point.z();
    }
    return image;
  }

  // Central differences; the projection is smooth and the coefficients enter linearly.
  Eigen::MatrixXd jacobian(Eigen::Index n) const {
    // Each column takes two projections, one to either side. Double precision matters here: floats
    // near 640 are about 6e-5 apart, which divided by 2h = 0.002 would give errors of about 0.03
    // per entry.
    Eigen::MatrixXd result(2 * kLandmarkCount, n);
    const double h = 1e-3;
    for (Eigen::Index j = 0; j < n; ++j) {
      Eigen::VectorXd change = Eigen::VectorXd::Zero(n);
      change[j] = h;
      result.col(j) = (project(change) - project(-change)) / (2.0 * h);
    }
    return result;
  }

 private:
  const ExpressionFitter& fitter_;
  Eigen::MatrixXd basis_;
};

// Confidences of every kind: whole, partial and zero (a point the fit leaves out).
LandmarkVector varied_confidence() {
  LandmarkVector confidence;
  for (int w = 0; w < kLandmarkCount; ++w) {
    // Landmarks 4, 13, 22 and so on get zero; the others run from 0.3 to 1.0 in steps of 0.07.
    // Landmarks 58, 67, 76 and 112 are among the zeros, so some pairs drop out as well.
    confidence[w] = w % 9 == 4 ? 0.0f : 0.3f + 0.07f * static_cast<float>(w % 11);
  }
  return confidence;
}

// The rows of landmark W (2W, 2W + 1) scaled by its confidence.
Eigen::MatrixXd weighted_rows(Eigen::MatrixXd rows, const LandmarkVector& confidence) {
  // Jacobian and residual are both scaled once, so each landmark enters the normal equations with
  // its confidence squared. The rows come in by value, which leaves the caller's unweighted matrix
  // intact for the pair terms.
  for (int w = 0; w < kLandmarkCount; ++w) {
    rows.middleRows<2>(2 * w) *= static_cast<double>(confidence[w]);
  }
  return rows;
}

// The observations are stored as one column of x and y per landmark, so the flat view has the same
// order as ProjectionModel::project.
Eigen::VectorXd observed_vector(const ExpressionFitter& fitter) {
  return Eigen::Map<const Eigen::VectorXf>(fitter.observed_landmarks().data(), 2 * kLandmarkCount)
      .cast<double>();
}

class CoefficientFitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fitter.set_camera(kCamera);
    Access::face_size(fitter) = 320;
    Access::pose(fitter) = testing::head_pose(15.0f, 8.0f, -4.0f, {1.0f, 2.0f, 55.0f});
  }

  // Records where the mesh projects at this moment. Call it while the vertices are at the target,
  // before they are put back to the start.
  void observe_current_mesh() {
    Access::observed_landmarks(fitter) =
        testing::project_landmarks(fitter, Access::pose(fitter), kCamera);
  }

  // Scales squared pixel errors to a face size of 255. With the fixture's size of 320 it is (255 /
  // 320)^2, about 0.635.
  double q() const { return std::pow(255.0 / fitter.face_size(), 2.0); }

  // Declared before the fitter, which is initialised from it.
  std::shared_ptr<const FaceModel> model =
      std::make_shared<FaceModel>(testing::landmark_cloud_model(5));
  ExpressionFitter fitter{model};
};

TEST_F(CoefficientFitTest, IdentityStepIsTheRegularisedGaussNewtonStep) {
  // Observations of a mesh with other identity coefficients, and a start away from zero, so that
  // data term and prior both shape the step; each landmark weighs its confidence squared.
  Eigen::VectorXf target = Eigen::VectorXf::Zero(100);
  target.head<5>() << 1.0f, -0.5f, 0.8f, 0.3f, -1.2f;
  Access::vertices(fitter).noalias() += model->identity_basis * target;
  observe_current_mesh();
  // Back to the mean, then the starting coefficients go into both the coefficient vector and the
  // mesh, so that the two agree when the step begins.
  Access::vertices(fitter) = model->mean_shape;
  Access::identity_coeffs(fitter).setConstant(0.05f);
  Access::vertices(fitter).noalias() += model->identity_basis * Access::identity_coeffs(fitter);
  const Eigen::VectorXd before = Access::identity_coeffs(fitter).cast<double>();
  const LandmarkVector confidence = varied_confidence();
  Access::landmark_confidence(fitter) = confidence;

  const ProjectionModel projection(fitter, model->identity_basis);
  const Eigen::MatrixXd a = weighted_rows(projection.jacobian(100), confidence);
  const Eigen::VectorXd r = weighted_rows(
      projection.project(Eigen::VectorXd::Zero(100)) - observed_vector(fitter), confidence);
  // The weight is spread over the 100 coefficients, giving 1.2 for each. The prior pulls towards
  // zero, so its gradient uses the coefficients from before the step.
  const double lambda = 120.0 / 100.0;
  const Eigen::MatrixXd h =
      (q() / 117.0) * a.transpose() * a + lambda * Eigen::MatrixXd::Identity(100, 100);
  const Eigen::VectorXd g = (q() / 117.0) * a.transpose() * r + lambda * before;
  const Eigen::VectorXd expected_step = -h.ldlt().solve(g);

  const float weight = 120.0f;
  fitter.update_identity_coeffs(&weight);
  const Eigen::VectorXd step = Access::identity_coeffs(fitter).cast<double>() - before;
  EXPECT_LT((step - expected_step).norm(), 2e-3 * expected_step.norm())
      << "step " << step.head<5>().transpose() << "\nexpected "
      << expected_step.head<5>().transpose();
  // Makes sure the scene asks for a real step, so that the relative tolerance above compares
  // something of substance.
  EXPECT_GT(expected_step.norm(), 0.1);
}

TEST_F(CoefficientFitTest, ExpressionStepIsTheRegularisedGaussNewtonStep) {
  // Start with coefficients in every regime of the regularisation: at 0 (sparsity cap), inside
  // the interval, exactly at its ends, and outside on both sides (penalised).
  Eigen::VectorXf start = Eigen::VectorXf::Zero(48);
  start.head<6>() << 0.0f, 0.4f, 1.0f, -0.1f, 1.5f, 0.02f;
  Access::expression_coeffs(fitter) = start;
  Access::vertices(fitter).noalias() += model->expression_basis * start;
  Eigen::VectorXf target = start;
  // Only coefficients 6 to 9 differ from the start, and these four begin at zero.
  target.segment<4>(6) << 0.7f, 0.2f, 0.5f, 0.9f;
  Access::vertices(fitter).noalias() += model->expression_basis * (target - start);
  observe_current_mesh();
  Access::vertices(fitter).noalias() -= model->expression_basis * (target - start);
  Access::observed_landmarks(fitter).colwise() +=
      Eigen::Vector2f(3.0f, -2.0f);  // pairs see no shift
  // Landmarks weigh their confidence squared, a pair the smaller of its two squared.
  const LandmarkVector confidence = varied_confidence();
  Access::landmark_confidence(fitter) = confidence;

  const ProjectionModel projection(fitter, model->expression_basis);
  const Eigen::MatrixXd unweighted_a = projection.jacobian(48);
  const Eigen::VectorXd unweighted_r =
      projection.project(Eigen::VectorXd::Zero(48)) - observed_vector(fitter);
  const Eigen::MatrixXd a = weighted_rows(unweighted_a, confidence);
  const Eigen::VectorXd r = weighted_rows(unweighted_r, confidence);
  Eigen::MatrixXd pair_a(26, 48);
  Eigen::VectorXd pair_r(26);
  for (int k = 0; k < 13; ++k) {
    const int first = kPairs[k][0];
    const int second = kPairs[k][1];
    // A zero on either side removes the pair: landmark 112 has confidence 0, so the pair 106 and
    // 112 adds nothing, whatever 106 has.
    const double pair_weight = std::min(confidence[first], confidence[second]);
    pair_a.middleRows<2>(2 * k) = pair_weight * (unweighted_a.middleRows<2>(2 * first) -
                                                 unweighted_a.middleRows<2>(2 * second));
    pair_r.segment<2>(2 * k) =
        pair_weight * (unweighted_r.segment<2>(2 * first) - unweighted_r.segment<2>(2 * second));
  }
  const double sparsity_lambda = 120.0 / 48.0;
  const double interval_lambda = 1e6 / 48.0;
  Eigen::MatrixXd h =
      (q() / 117.0) * a.transpose() * a + (q() / 13.0) * pair_a.transpose() * pair_a;
  Eigen::VectorXd g =
      (q() / 117.0) * a.transpose() * r + (q() / 13.0) * pair_a.transpose() * pair_r;
  for (int i = 0; i < 48; ++i) {
    const double e = start[i];
    const double omega = sparsity_lambda / std::sqrt(e * e + 1e-6);
    h(i, i) += omega;
    g[i] += omega * e;
    // Signed distance to the interval from 0 to 1: -0.1 gives -0.1, 1.5 gives 0.5, and the ends
    // give 0. Coefficients inside get no extra diagonal term either.
    const double outside = e < 0.0 ? e : (e > 1.0 ? e - 1.0 : 0.0);
    if (outside != 0.0) {
      h(i, i) += interval_lambda;
      g[i] += interval_lambda * outside;
    }
  }
  const Eigen::VectorXd expected_step = -h.ldlt().solve(g);

  // A NaN spreads through any arithmetic it enters, so the finite check at the end shows that the
  // expression step does not use identity_weight.
  RegularizationWeights weights{120.0f, std::numeric_limits<float>::quiet_NaN()};
  fitter.update_expression_coeffs(&weights);
  const Eigen::VectorXd step = (Access::expression_coeffs(fitter) - start).cast<double>();
  EXPECT_LT((step - expected_step).norm(), 2e-3 * expected_step.norm())
      << "step " << step.head<10>().transpose() << "\nexpected "
      << expected_step.head<10>().transpose();
  EXPECT_GT(expected_step.norm(), 0.05);
  EXPECT_TRUE(Access::expression_coeffs(fitter).allFinite()) << "identity_weight plays no part";
}

TEST_F(CoefficientFitTest, ExactObservationsAtZeroCoefficientsGiveNoStep) {
  observe_current_mesh();
  const Eigen::VectorXf mesh = Access::vertices(fitter);
  const float weight = 120.0f;
  fitter.update_identity_coeffs(&weight);
  RegularizationWeights weights{120.0f, 120.0f};
  fitter.update_expression_coeffs(&weights);
  // Observations are rounded to float, so the residual is not exactly zero; the step is tiny.
  EXPECT_LT(Access::identity_coeffs(fitter).cwiseAbs().maxCoeff(), 1e-4f);
  EXPECT_LT(Access::expression_coeffs(fitter).cwiseAbs().maxCoeff(), 1e-4f);
  EXPECT_LT((Access::vertices(fitter) - mesh).cwiseAbs().maxCoeff(), 1e-4f);
}

TEST_F(CoefficientFitTest, StepsKeepTheMeshEqualToMeanPlusBasesTimesCoefficients) {
  Eigen::VectorXf target = Eigen::VectorXf::Zero(100);
  target.head<3>() << 0.8f, -0.6f, 0.4f;
  Access::vertices(fitter).noalias() += model->identity_basis * target;
  observe_current_mesh();
  // The coefficients are still zero, so the mesh has to return to the mean for the equality to
  // hold at the start.
  Access::vertices(fitter) = model->mean_shape;
  RegularizationWeights weights{120.0f, 120.0f};
  for (int iteration = 0; iteration < 3; ++iteration) {
    fitter.update_identity_coeffs(&weights.identity_weight);
    fitter.update_expression_coeffs(&weights);
    // Composed afresh from the coefficients in every round, so an error that builds up in the
    // fitter's own vertices over alternating steps would show.
    const Eigen::VectorXf composed = model->mean_shape +
                                     model->identity_basis * Access::identity_coeffs(fitter) +
                                     model->expression_basis * Access::expression_coeffs(fitter);
    EXPECT_LT((Access::vertices(fitter) - composed).cwiseAbs().maxCoeff(), 1e-5f) << iteration;
  }
}

TEST(ExpressionRegularization, SparsityAndIntervalTerms) {
  EXPECT_EQ(sparsity_weight(0.0f, 2.5f), 2500.0f) << "1/1e-6 narrows to 1e6, whose root is 1000";
  EXPECT_NEAR(sparsity_weight(0.5f, 2.5f), 2.5f / std::sqrt(0.25f + 1e-6f), 1e-5f);

  const float lambda_b = 1000000.0f / 48.0f;
  EXPECT_EQ(lambda_b, 20833.334f);
  struct IntervalCase {
    float coefficient;
    float diagonal;
    float gradient;
  };
  // The gradient is lambda_b times the signed distance outside the interval, so 1.5 gives half of
  // lambda_b. Both ends count as inside. NaN compares false with either bound and is expected to
  // add nothing.
  const IntervalCase cases[] = {
      {-0.1f, lambda_b, -0.1f * lambda_b},
      {1.5f, lambda_b, lambda_b * 0.5f},
      {0.0f, 0.0f, 0.0f},
      {1.0f, 0.0f, 0.0f},
      {0.5f, 0.0f, 0.0f},
      {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f},
  };
  for (const IntervalCase& c : cases) {
    Eigen::MatrixXf h = Eigen::MatrixXf::Zero(1, 1);
    Eigen::VectorXf g = Eigen::VectorXf::Zero(1);
    // Both targets start at zero, so what they hold afterwards is exactly what the penalty added.
    add_interval_penalty(Eigen::VectorXf::Constant(1, c.coefficient), lambda_b, h, g);
    EXPECT_FLOAT_EQ(h(0, 0), c.diagonal) << c.coefficient;
    EXPECT_FLOAT_EQ(g[0], c.gradient) << c.coefficient;
  }
}

// Row and column 1 of the matrix are zero while the gradient there is 5, so no finite step could
// meet that equation. The other two unknowns must come out as if it were absent: the 2 x 2 system
// has determinant 7 and gives -4/7 and 9/7.
TEST(GaussNewtonStep, UnconstrainedDirectionsGetNoStep) {
  Eigen::MatrixXf h = Eigen::MatrixXf::Zero(3, 3);
  h(0, 0) = 4.0f;
  h(2, 2) = 2.0f;
  h(0, 2) = h(2, 0) = 1.0f;
  Eigen::VectorXf g(3);
  g << 1.0f, 5.0f, -2.0f;
  const Eigen::VectorXf step = gauss_newton_step(h, g);
  EXPECT_EQ(step[1], 0.0f) << "a zero pivot gives a zero component, not a division";
  Eigen::Matrix2f constrained;
  constrained << 4.0f, 1.0f, 1.0f, 2.0f;
  const Eigen::Vector2f expected = -constrained.inverse() * Eigen::Vector2f(1.0f, -2.0f);
  EXPECT_NEAR(step[0], expected[0], 1e-6f);
  EXPECT_NEAR(step[2], expected[1], 1e-6f);
}

}  // namespace
}  // namespace facefit
