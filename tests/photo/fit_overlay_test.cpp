// The overlay's own rules: which triangles face the camera (a hollow's floor too, whichever way
// the file winds its triangles), how the caption packs many faces' labels under one legend, and
// the depth's unit.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <opencv2/imgproc.hpp>

#include "photo/fit_overlay.h"
#include "photo/fit_quality.h"
#include "photo/photo_overlay.h"
#include "real_faces.h"

namespace facefit::photo {
namespace {

// A square plate 200 units across in the z = 0 plane, facing +z as a face does, and the floor of
// a deep hollow in its middle (an eye socket's, say), 80 units behind it: far enough behind that
// the mesh's centre lies in front of the floor.
FaceModel plate_with_hollow() {
  FaceModel model;
  constexpr int kSide = 7;
  std::vector<float> vertices;
  for (int row = 0; row < kSide; ++row) {
    for (int column = 0; column < kSide; ++column) {
      vertices.insert(vertices.end(), {-100.0f + 200.0f * column / (kSide - 1),
                                       -100.0f + 200.0f * row / (kSide - 1), 0.0f});
    }
  }
  for (int row = 0; row + 1 < kSide; ++row) {
    for (int column = 0; column + 1 < kSide; ++column) {
      const int corner = row * kSide + column;
      // Counter-clockwise seen from +z.
      model.triangles.push_back({corner, corner + 1, corner + kSide + 1});
      model.triangles.push_back({corner, corner + kSide + 1, corner + kSide});
    }
  }
  const int floor = kSide * kSide;
  vertices.insert(vertices.end(),
                  {-10.0f, -10.0f, -80.0f, 10.0f, -10.0f, -80.0f, 0.0f, 10.0f, -80.0f});
  model.triangles.push_back({floor, floor + 1, floor + 2});
  model.mean_shape =
      Eigen::Map<Eigen::VectorXf>(vertices.data(), static_cast<Eigen::Index>(vertices.size()));
  return model;
}

PoseMatrix pose_at(float yaw_degrees) {
  PoseMatrix pose = PoseMatrix::Identity();
  // Model +z turned to camera -z: the face looks at the camera, which looks along +z.
  pose.topLeftCorner<3, 3>() =
      Eigen::AngleAxisf((180.0f + yaw_degrees) * 3.14159265f / 180.0f, Eigen::Vector3f::UnitY())
          .matrix();
  pose(2, 3) = 600.0f;
  return pose;
}

TEST(CameraFacingTest, AHollowsFloorFacesTheCameraWhicheverWayTheFileWinds) {
  const CameraIntrinsics camera{500.0f, 500.0f, 320.0f, 240.0f};
  const struct {
    const char* name;
    bool reversed_winding;
    float yaw_degrees;
    bool faces;  // the plate and the floor
  } cases[] = {
      {"facing the camera", false, 0.0f, true},
      {"facing the camera, wound the other way", true, 0.0f, true},
      {"turned 30 degrees", false, 30.0f, true},
      {"turned away", false, 180.0f, false},
      {"turned away, wound the other way", true, 180.0f, false},
  };
  for (const auto& c : cases) {
    FaceModel model = plate_with_hollow();
    if (c.reversed_winding) {
      for (Triangle& triangle : model.triangles) {
        std::swap(triangle[1], triangle[2]);
      }
    }
    const std::vector<float> facing =
        camera_facing(model, model.mean_shape, pose_at(c.yaw_degrees), camera);
    ASSERT_EQ(facing.size(), model.triangles.size());
    EXPECT_EQ(facing.back() > 0.0f, c.faces) << c.name << ": the floor, " << facing.back();
    const auto plate_facing =
        std::count_if(facing.begin(), facing.end() - 1, [](float value) { return value > 0.0f; });
    EXPECT_EQ(plate_facing, c.faces ? static_cast<long>(facing.size() - 1) : 0L) << c.name;
  }
}

// A crowded picture's caption: one legend line, then the compact labels as many to a line as the
// width holds, every label once and in order.
TEST(PictureCaptionTest, LabelsArePackedUnderOneLegend) {
  std::vector<std::string> labels;
  for (int face = 1; face <= 12; ++face) {
    labels.push_back(std::to_string(face) + ": -12/4/1 1.35 m 1.8%");
  }
  constexpr int kWidth = 640;
  const double scale = caption_scale(kWidth);
  const std::vector<std::string> lines = caption_lines("the legend", labels, kWidth, scale);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_LE(lines.size() - 1, labels.size() / 2) << "several labels to a line";
  EXPECT_EQ(lines.front(), "the legend");
  std::string joined;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    int baseline = 0;
    EXPECT_LE(cv::getTextSize(lines[i], cv::FONT_HERSHEY_SIMPLEX, scale, 1, &baseline).width,
              kWidth - 12)
        << lines[i];
    joined += lines[i] + "    ";
  }
  std::size_t at = 0;
  for (const std::string& label : labels) {
    at = joined.find(label, at);
    ASSERT_NE(at, std::string::npos) << label;
    at += label.size();
  }
}

TEST(PictureCaptionTest, DepthCarriesItsUnit) {
  EXPECT_TRUE(model_in_millimetres(*photo_test::sfm_model()));
  EXPECT_EQ(depth_text(*photo_test::sfm_model(), 745.0), "0.74 m");
  FaceModel in_metres = *photo_test::sfm_model();
  in_metres.mean_shape *= 0.001f;
  EXPECT_FALSE(model_in_millimetres(in_metres));
  EXPECT_EQ(depth_text(in_metres, 0.745), "0.745 model units");
}

}  // namespace
}  // namespace facefit::photo
