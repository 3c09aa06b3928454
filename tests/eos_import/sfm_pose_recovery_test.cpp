#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eos_import/sfm_fixture.h"
#include "facefit.h"
#include "landmarks/ibug68_adapter.h"
#include "landmarks/ibug68_projection.h"
#include "report/fit_report.h"
#include "support/test_models.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/seeded_random.h"

namespace facefit::testing {
namespace {

// A face about 300 px high: the SFM is in millimetres, its face some 160 mm from brow to chin.
constexpr float kFocalLength = 1000.0f;
constexpr double kDistance = 550.0;
constexpr int kImageSize = 640;

struct FitHandleOwner {
  FitHandle handle = nullptr;
  ~FitHandleOwner() { FIT_EXP_Destroy(&handle); }
};

const std::string& sfm_model_path() {
  static const TemporaryFile file(tools::encode_face_model(*sfm_model()));
  return file.path();
}

// seed 0: the mean face; otherwise a face of its own drawn from the seed.
tools::GroundTruth sfm_truth(double yaw, double pitch, std::uint32_t seed) {
  tools::HeadPose head_pose;
  head_pose.yaw_degrees = yaw;
  head_pose.pitch_degrees = pitch;
  head_pose.translation = {0.0, 0.0, kDistance};
  tools::GroundTruth truth = tools::neutral_ground_truth(
      *sfm_model(), head_pose, {kFocalLength, kFocalLength, kImageSize / 2.0f, kImageSize / 2.0f},
      kImageSize, kImageSize);
  // A face of its own: the source's 63 components drawn within two standard deviations.
  tools::SeededRandom random(seed);
  for (int j = 0; seed != 0 && j < imported_sfm().identity_components; ++j) {
    truth.identity_coeffs[j] = static_cast<float>(std::clamp(random.standard_normal(), -2.0, 2.0));
  }
  return truth;
}

FitFrame frame_through_ibug68(const tools::GroundTruth& truth, double sigma_px,
                              std::uint32_t seed) {
  const tools::IbugMesh face = sfm_ibug_mesh(tools::true_mesh(*sfm_model(), truth));
  tools::Ibug68Points points = tools::project_ibug68(face, truth.pose, truth.camera);
  tools::SeededRandom random(seed);
  for (Eigen::Vector2f& point : points) {
    point.x() += static_cast<float>(sigma_px * random.standard_normal());
    point.y() += static_cast<float>(sigma_px * random.standard_normal());
  }
  FitFrame frame{};
  frame.fx = truth.camera.fx;
  frame.fy = truth.camera.fy;
  frame.cx = truth.camera.cx;
  frame.cy = truth.camera.cy;
  tools::set_frame_points_from_ibug68(points, frame);
  return frame;
}

enum class Path { frame_points_122, ibug_68 };

struct Sweep {
  Path path;
  bool own_face;
  double sigma_px;
  double max_worst_degrees;
};

std::string sweep_name(const ::testing::TestParamInfo<Sweep>& info) {
  const char* path = info.param.path == Path::ibug_68 ? "ibug68" : "points122";
  return std::string(path) + (info.param.own_face ? "_own_face" : "_mean_face") + "_noise" +
         std::to_string(static_cast<int>(info.param.sigma_px * 10));
}

class SfmPoseRecovery : public ::testing::TestWithParam<Sweep> {};

// Yaw -45..45 and pitch -20..20 on the imported SFM. The mean face seen exactly comes back exactly
// through the 122 points and within the adapter's construction error through the 68; a face of
// its own comes back within 8 degrees on both paths (measured: median about 1.7, worst about 6),
// the landmarks alone leaving shape, size and pose partly interchangeable,
// and the basis columns the source does not fill stay at zero.
TEST_P(SfmPoseRecovery, RecoversThePoseAcrossTurnsAndTilts) {
  const Sweep sweep = GetParam();
  FitHandleOwner fitter;
  ASSERT_EQ(FIT_EXP_Create(&fitter.handle, sfm_model_path().c_str()), FIT_OK);
  std::vector<double> errors;
  std::uint32_t seed = 1;
  for (int yaw = -45; yaw <= 45; yaw += 15) {
    for (int pitch = -20; pitch <= 20; pitch += 10) {
      const tools::GroundTruth truth = sfm_truth(yaw, pitch, sweep.own_face ? seed : 0);
      ++seed;
      FitFrame frame = sweep.path == Path::ibug_68
                           ? frame_through_ibug68(truth, sweep.sigma_px, seed)
                           : tools::synthesise_frame(sfm_model(), truth, {sweep.sigma_px, seed});
      ASSERT_EQ(FIT_SingleRGB(fitter.handle, &frame), FIT_OK);
      const tools::FittedFace fit = tools::fitted_face(frame);
      ASSERT_TRUE(fit.accepted) << "yaw " << yaw << " pitch " << pitch;
      errors.push_back(tools::rotation_difference_degrees(fit.pose, truth.pose));
      for (int j = imported_sfm().identity_components; j < fit.identity_coeffs.size(); ++j) {
        ASSERT_EQ(fit.identity_coeffs[j], 0.0f) << "identity column " << j;
      }
      for (int j = imported_sfm().expression_components; j < fit.expression_coeffs.size(); ++j) {
        ASSERT_EQ(fit.expression_coeffs[j], 0.0f) << "expression column " << j;
      }
    }
  }
  std::sort(errors.begin(), errors.end());
  const double median = errors[errors.size() / 2];
  const double worst = errors.back();
  std::printf(
      "[ measured ] %s, %s, %.1f px noise: rotation error median %.2f, worst %.2f degrees\n",
      sweep.path == Path::ibug_68 ? "68-point path" : "122-point path",
      sweep.own_face ? "own faces" : "mean face", sweep.sigma_px, median, worst);
  EXPECT_LT(worst, sweep.max_worst_degrees);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, SfmPoseRecovery,
                         ::testing::Values(Sweep{Path::frame_points_122, false, 0.0, 0.1},
                                           Sweep{Path::frame_points_122, false, 0.5, 2.0},
                                           Sweep{Path::frame_points_122, false, 1.0, 2.0},
                                           Sweep{Path::ibug_68, false, 0.0, 1.0},
                                           Sweep{Path::ibug_68, false, 0.5, 2.0},
                                           Sweep{Path::ibug_68, false, 1.0, 2.0},
                                           Sweep{Path::frame_points_122, true, 0.0, 8.0},
                                           Sweep{Path::frame_points_122, true, 0.5, 8.0},
                                           Sweep{Path::frame_points_122, true, 1.0, 8.0},
                                           Sweep{Path::ibug_68, true, 0.0, 8.0},
                                           Sweep{Path::ibug_68, true, 0.5, 8.0},
                                           Sweep{Path::ibug_68, true, 1.0, 8.0}),
                         sweep_name);

}  // namespace
}  // namespace facefit::testing
