#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eos_import/sfm_fixture.h"
#include "facefit.h"
#include "landmarks/ibug68_adapter.h"
#include "landmarks/ibug68_projection.h"
#include "report/fit_report.h"
#include "support/test_models.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"

namespace facefit::testing {
namespace {

int column_of(const std::string& name) {
  const std::vector<std::string>& names = imported_sfm().expression_names;
  return static_cast<int>(std::find(names.begin(), names.end(), name) - names.begin());
}

struct Scene {
  const char* name;
  double yaw;
  double pitch;
  std::vector<std::pair<const char*, float>> expressions;
  // The fit may add some lipsApart to a wide opening: what must come back is the jaw and the
  // opening itself.
  bool opening_shared = false;
};

// The gap between the inner lips' middle points (ibug 63, 67) on a mesh of the SFM, millimetres.
double inner_lip_gap(const Eigen::VectorXf& shape) {
  const tools::IbugMesh mesh = sfm_ibug_mesh(shape);
  return (tools::ibug_point_position(mesh, 63) - tools::ibug_point_position(mesh, 67)).norm();
}

// A 300-px face of the imported SFM with the expressions, seen through the 68-point path as a
// detector would report it, fitted by the library.
FitFrame fitted_scene(FitHandle handle, const Scene& scene, tools::GroundTruth& truth) {
  tools::HeadPose head;
  head.yaw_degrees = scene.yaw;
  head.pitch_degrees = scene.pitch;
  head.translation = {0.0, 0.0, 550.0};
  truth =
      tools::neutral_ground_truth(*sfm_model(), head, {1000.0f, 1000.0f, 320.0f, 320.0f}, 640, 640);
  for (const auto& [name, value] : scene.expressions) {
    truth.expression_coeffs[column_of(name)] = value;
  }
  const tools::IbugMesh face = sfm_ibug_mesh(tools::true_mesh(*sfm_model(), truth));
  FitFrame frame{};
  frame.fx = frame.fy = 1000.0f;
  frame.cx = frame.cy = 320.0f;
  tools::set_frame_points_from_ibug68(tools::project_ibug68(face, truth.pose, truth.camera), frame);
  EXPECT_EQ(FIT_SingleRGB(handle, &frame), FIT_OK);
  return frame;
}

// The expressions whose landmarks move most come back from synthesised frames, alone and
// together, under a turn: each within 0.06 of its value, no other expression above 0.1. (The
// smaller ones come back only in part, the fit's sparsity holding them near 0; the expression
// survey measures each, docs/expressions.md gives the figures.) A wide-open jaw under a turn
// comes back too, but the inner-lip points sit where a detector puts them, near the middle of the
// mouth, where the last millimetres of the opening look like the lips parting: the fit adds some
// lipsApart, so that one is not held to 0.1, and the opening between the lips comes back within
// 1 mm of its 28.
TEST(ExpressionRoundTrip, TheLargeMotionsComeBack) {
  tools::ModelFileOptions options;
  options.expression_names = imported_sfm().expression_names;
  const TemporaryFile model_file(tools::encode_face_model(*sfm_model(), options));
  FitHandle handle = nullptr;
  ASSERT_EQ(FIT_EXP_Create(&handle, model_file.path().c_str()), FIT_OK);
  const std::vector<Scene> scenes = {
      {"jaw open", 0.0, 0.0, {{"jawOpen", 0.3f}}},
      {"jaw wide open, turned", -25.0, 10.0, {{"jawOpen", 0.8f}}, true},
      {"left eye closed", 15.0, 0.0, {{"eyeBlinkLeft", 0.8f}}},
      {"right eye half closed", -15.0, -5.0, {{"eyeBlinkRight", 0.5f}}},
      {"jaw to the left", 10.0, 0.0, {{"jawLeft", 0.6f}}},
      {"talking with a wink",
       20.0,
       5.0,
       {{"jawOpen", 0.4f}, {"eyeBlinkRight", 0.7f}, {"mouthRight", 0.5f}}},
  };
  for (const Scene& scene : scenes) {
    tools::GroundTruth truth;
    const tools::FittedFace fit = tools::fitted_face(fitted_scene(handle, scene, truth));
    ASSERT_TRUE(fit.accepted) << scene.name;
    if (scene.opening_shared) {
      const Eigen::VectorXf fitted_mesh =
          tools::face_mesh(*sfm_model(), fit.identity_coeffs, fit.expression_coeffs);
      EXPECT_NEAR(inner_lip_gap(fitted_mesh), inner_lip_gap(tools::true_mesh(*sfm_model(), truth)),
                  1.0)
          << scene.name;
    }
    for (int j = 0; j < fit.expression_coeffs.size(); ++j) {
      const std::string& name = imported_sfm().expression_names[static_cast<std::size_t>(j)];
      if (scene.opening_shared && name == "lipsApart") {
        continue;
      }
      if (truth.expression_coeffs[j] != 0.0f) {
        EXPECT_NEAR(fit.expression_coeffs[j], truth.expression_coeffs[j], 0.06)
            << scene.name << ": " << name;
      } else {
        EXPECT_LT(fit.expression_coeffs[j], 0.1) << scene.name << ": " << name;
      }
    }
  }
  FIT_EXP_Destroy(&handle);
}

}  // namespace
}  // namespace facefit::testing
