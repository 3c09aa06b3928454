// The scaled-orthographic camera (cx = cy = 0, fx = fy): image points are (fx·X, fy·Y) of the
// camera-space point, fx in pixels per model unit. The initial pose is still a pinhole EPnP with
// focal length fx, which reads such an image as a face about one model unit away; the rest of the
// fit uses the undivided projection with perspective derivatives. That agrees with the image only
// when the face is shallow compared with one model unit, as for a model in metres.

#include <gtest/gtest.h>

#include <cmath>

#include "facefit.h"
#include "geometry/projection.h"
#include "model/expression_fitter.h"
#include "support/expression_fitter_access.h"
#include "support/landmark_scene.h"
#include "support/test_models.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {

using Access = ExpressionFitterTestAccess;
namespace {

constexpr float kCentimetresPerMetre = 100.0f;

FaceModel synthetic_model_in_metres() {
  FaceModel model = tools::make_synthetic_face_model({2000, 3, false});
  model.mean_shape /= kCentimetresPerMetre;
  model.identity_basis /= kCentimetresPerMetre;
  model.expression_basis /= kCentimetresPerMetre;
  return model;
}

Eigen::Vector3f inner_landmark_centroid(const ExpressionFitter& fitter) {
  Eigen::Vector3f sum = Eigen::Vector3f::Zero();
  for (int landmark = kFirstInnerLandmark; landmark < kLandmarkCount; ++landmark) {
    sum += fitter.evaluate_surface_point(Access::landmark_bindings(fitter)[landmark]);
  }
  return sum / static_cast<float>(kInnerLandmarkCount);
}

TEST(ScaledOrthographicFit, ShallowFaceOneUnitAwayIsRecovered) {
  const auto model = std::make_shared<const FaceModel>(synthetic_model_in_metres());
  ExpressionFitter fitter(model);
  tools::GroundTruthOptions options;
  options.scaled_orthographic = true;
  options.min_pixels_per_unit = 500.0;  // pixels per metre: a face of about 110 to 220 pixels
  options.max_pixels_per_unit = 1000.0;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    tools::GroundTruth truth = tools::random_ground_truth(*model, seed, options);
    truth.identity_coeffs.setZero();
    truth.expression_coeffs.setZero();
    // The face box is measured with y = 0 as the image's upper edge, also for centred
    // coordinates; the face is placed below the centre so that its whole height counts.
    fitter.reset();
    const Eigen::Matrix3f rotation = truth.pose.topLeftCorner<3, 3>();
    truth.pose.topRightCorner<3, 1>() =
        Eigen::Vector3f(0.05f, 0.25f, 1.0f) - rotation * inner_landmark_centroid(fitter);
    const FitFrame frame = tools::synthesise_frame(model, truth, {0.5, seed});
    const CameraIntrinsics camera{frame.fx, frame.fy, frame.cx, frame.cy};
    ASSERT_TRUE(is_scaled_orthographic(camera));

    ASSERT_EQ(fitter.fit_frame(frame.points, camera), FitOutcome::accepted) << "seed " << seed;
    const double rotation_error = testing::rotation_error_degrees(Access::pose(fitter), truth.pose);
    // Depth is not observable; the image position is.
    const double image_plane_error =
        (Access::pose(fitter).block<2, 1>(0, 3) - truth.pose.block<2, 1>(0, 3))
            .cast<double>()
            .norm();
    const double rms = testing::reprojection_rms(fitter);
    // Measured over these seeds with 0.5 px noise: at most 1.58 degrees, 1.0 mm, 0.89 px.
    EXPECT_LT(rotation_error, 3.0) << "seed " << seed;
    EXPECT_LT(image_plane_error, 0.003) << "seed " << seed;  // metres
    EXPECT_LT(rms, 1.2) << "seed " << seed;
  }
}

// A caller with centred coordinates and a real focal length who leaves the principal point at 0
// selects the scaled-orthographic camera by accident; on a centimetre model the fit then
// diverges (seen here: translations of 1e25 and identity coefficients of 1e7, or overflow).
// Whatever it does, the answer is finite: a fit that left the finite numbers is reported as a
// frame that was not fitted.
TEST(ScaledOrthographicFit, AccidentalOrthographicCameraNeverAnswersWithNonFiniteNumbers) {
  const auto model =
      std::make_shared<const FaceModel>(tools::make_synthetic_face_model({2000, 3, false}));
  testing::TemporaryFile model_file(tools::encode_face_model(*model));
  FitHandle handle = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&handle, model_file.path().c_str()), FIT_OK);
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    const tools::GroundTruth truth = tools::random_ground_truth(*model, seed);
    FitFrame frame = tools::synthesise_frame(model, truth, {0.0, seed});
    for (int point = 0; point < kFramePointCount; ++point) {  // centred on the principal point
      frame.points[2 * point] -= frame.cx;
      frame.points[2 * point + 1] -= frame.cy;
    }
    frame.fx = frame.fy = 800.0f;
    frame.cx = frame.cy = 0.0f;
    ASSERT_EQ(FIT_SingleRGB(handle, &frame), FIT_OK);
    const auto finite = [](const float* first, int count) {
      return std::all_of(first, first + count, [](float value) { return std::isfinite(value); });
    };
    EXPECT_TRUE(finite(frame.pose, 16)) << "seed " << seed;
    EXPECT_TRUE(finite(frame.identity_coeffs, 100)) << "seed " << seed;
    EXPECT_TRUE(finite(frame.expression_coeffs, 48)) << "seed " << seed;
  }
  FIT_EXP_Destroy(&handle);
}

}  // namespace
}  // namespace facefit
