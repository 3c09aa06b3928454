/*
 * Checks how a starting head pose is obtained from landmarks on the mean face. The fixture
 * projects the bound landmark positions under a known pose, inner_correspondences packs the inner
 * ones with their observations, and initial_pose has to give the known pose back. The last case
 * goes through the fitter instead, to show what becomes of its pose when the estimate fails.
 */
#include "pose/initial_pose.h"

#include <gtest/gtest.h>

#include <limits>

#include "geometry/landmark_evaluation.h"
#include "model/covered_mesh.h"
#include "model/expression_fitter.h"
#include "model/landmark_bindings.h"
#include "support/expression_fitter_access.h"
#include "support/landmark_scene.h"

namespace facefit {
namespace {

const CameraIntrinsics kCamera{900.0f, 900.0f, 640.0f, 360.0f};
const LandmarkVector kAllUsed = LandmarkVector::Ones();

// The mean face of a model, bound as a reset fitter binds it, and its exact projections under a
// known pose.
class InitialPoseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observed = testing::project_positions(landmark_positions(mesh(), bindings), truth, kCamera);
  }

  CurrentMesh mesh() const { return {covered, model.mean_shape}; }

  // Members are initialised in declaration order, and the two below are built from this one, so it
  // has to stay first. The observations need all of them and are therefore made in SetUp.
  FaceModel model = testing::landmark_cloud_model(21);
  CoveredVertices covered = cover_vertices(model, MeshCoverage::whole_mesh);
  LandmarkBindings bindings = start_bindings(model);
  PoseMatrix truth = testing::head_pose(-18.0f, 9.0f, -6.0f, {-1.5f, 2.5f, 55.0f});
  ObservedLandmarks observed;
};

TEST_F(InitialPoseTest, ExactInnerLandmarksGiveThePoseBack) {
  const PoseMatrix pose =
      initial_pose(inner_correspondences(mesh(), bindings, observed, kAllUsed), kCamera).value();
  EXPECT_LT(testing::rotation_error_degrees(pose, truth), 1e-3);
  EXPECT_LT(testing::translation_error(pose, truth), 1e-3);
  EXPECT_EQ(pose.row(3), Eigen::RowVector4f(0.0f, 0.0f, 0.0f, 1.0f));
}

TEST_F(InitialPoseTest, TheOutlineLandmarksPlayNoPart) {
  const PoseMatrix exact =
      initial_pose(inner_correspondences(mesh(), bindings, observed, kAllUsed), kCamera).value();
  ObservedLandmarks moved = observed;
  LandmarkBindings rebound = bindings;
  for (int landmark = kContourLandmarks.first; landmark <= kContourLandmarks.last; ++landmark) {
    // The shift is far larger than the image, so a single outline landmark that got into the solve
    // would move the pose visibly. The line below also ties each one to the surface point of an
    // inner landmark, which spoils the model side as well.
    moved.col(landmark) += Eigen::Vector2f(4.0e5f, -3.0e5f);
    rebound[landmark] = bindings[kFirstInnerLandmark + landmark];
  }
  // Exact equality is right here: if the outline is not read, both calls work on identical
  // numbers.
  EXPECT_EQ(initial_pose(inner_correspondences(mesh(), rebound, moved, kAllUsed), kCamera).value(),
            exact);
}

TEST_F(InitialPoseTest, CorrespondencesPairEachInnerBindingWithItsObservation) {
  const InnerCorrespondences correspondences =
      inner_correspondences(mesh(), bindings, observed, kAllUsed);
  for (int i = 0; i < kInnerLandmarkCount; ++i) {
    // The packed arrays count from the first inner landmark, whereas bindings and observations are
    // indexed by the full landmark number; a wrong offset would pair a point with another
    // landmark's pixel.
    const int landmark = kFirstInnerLandmark + i;
    const Eigen::Vector3f position = evaluate_surface_point(mesh(), bindings[landmark]);
    EXPECT_EQ(Eigen::Vector3f(correspondences.model_points[3 * i],
                              correspondences.model_points[3 * i + 1],
                              correspondences.model_points[3 * i + 2]),
              position)
        << "landmark " << landmark;
    EXPECT_EQ(Eigen::Vector2f(correspondences.image_points[2 * i],
                              correspondences.image_points[2 * i + 1]),
              Eigen::Vector2f(observed.col(landmark)))
        << "landmark " << landmark;
  }
}

// Without a pose from EPnP the fitter says so and keeps the pose it had, so a caller that holds
// a pose (a tracker's last frame) can go on from it.
TEST_F(InitialPoseTest, NoPoseFromEpnpLeavesTheFittersPose) {
  // The fitter gets its own copy of the model, so the fixture's members are not shared with it.
  ExpressionFitter fitter(std::make_shared<FaceModel>(model));
  fitter.set_camera(kCamera);
  ExpressionFitterTestAccess::observed_landmarks(fitter) = observed;
  // The first estimate must succeed, so that the pose kept later is a real one and not merely the
  // fitter's starting value.
  ASSERT_TRUE(fitter.estimate_initial_pose());
  EXPECT_LT(testing::rotation_error_degrees(fitter.pose(), truth), 1e-3);

  // One NaN in the x coordinate of one inner landmark is enough for the solver to refuse the whole
  // set.
  ExpressionFitterTestAccess::observed_landmarks(fitter)(0, 60) =
      std::numeric_limits<float>::quiet_NaN();
  const PoseMatrix before = fitter.pose();
  EXPECT_FALSE(fitter.estimate_initial_pose());
  EXPECT_EQ(fitter.pose(), before);
}

}  // namespace
}  // namespace facefit
