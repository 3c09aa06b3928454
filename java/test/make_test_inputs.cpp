// Writes the inputs of the Java binding test into a directory:
//   face_model.bin         a small face-like model that meets the fitter's contract
//   pinhole.frame          a FitFrame (1656 raw bytes) of that face seen by a pinhole camera
//                          (fx != fy and cx != cy, so swapped intrinsics show),
//   orthographic.frame     ... and by a scaled-orthographic camera, each holding the outputs
//   rejected.frame         ... and a frame with every point equal (face too small),
//                          that FIT_SingleRGB wrote through the C interface.
// The Java test feeds each frame's inputs to FaceFitter and compares its outputs bit for bit.
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <Eigen/Geometry>

#include "facefit.h"
#include "synthesis/model_file_writer.h"

namespace {

constexpr int kGridX = 13;
constexpr int kGridY = 15;
constexpr int kLeftLists = 18;
constexpr int kContourLists = 37;
constexpr int kInnerLandmarks = 80;

int vertex_index(int i, int j) {
  return j * kGridX + i;
}

// A bulging grid facing -z with y growing downwards (image convention), smooth bases given by
// sines so every column differs, 80 inner bindings inside the face and four candidates per
// outline landmark across each side.
facefit::FaceModel face_model() {
  facefit::FaceModel model;
  const int vertex_count = kGridX * kGridY;
  model.mean_shape.resize(3 * vertex_count);
  for (int j = 0; j < kGridY; ++j) {
    for (int i = 0; i < kGridX; ++i) {
      const float x = -1.0f + 2.0f * static_cast<float>(i) / (kGridX - 1);
      const float y = -1.3f + 2.6f * static_cast<float>(j) / (kGridY - 1);
      const float bulge = 1.0f - 0.8f * x * x - 0.5f * (y / 1.3f) * (y / 1.3f);
      const int k = vertex_index(i, j);
      model.mean_shape.segment<3>(3 * k) << x, y, -0.6f * std::sqrt(std::fmax(bulge, 0.0f));
    }
  }
  const auto fill_basis = [&](Eigen::MatrixXf& basis, int columns, float scale, float phase) {
    basis.resize(3 * vertex_count, columns);
    for (int c = 0; c < columns; ++c) {
      for (int r = 0; r < 3 * vertex_count; ++r) {
        const float position = model.mean_shape[r - r % 3 + (c % 2)];
        basis(r, c) = scale * std::sin(phase + 0.7f * static_cast<float>(c + 1) * position +
                                       0.3f * static_cast<float>(r % 3 + c));
      }
    }
  };
  fill_basis(model.identity_basis, 100, 0.02f, 0.1f);
  fill_basis(model.expression_basis, 48, 0.01f, 0.9f);
  for (int j = 0; j + 1 < kGridY; ++j) {
    for (int i = 0; i + 1 < kGridX; ++i) {
      model.triangles.push_back(
          {vertex_index(i, j), vertex_index(i + 1, j), vertex_index(i, j + 1)});
      model.triangles.push_back(
          {vertex_index(i + 1, j), vertex_index(i + 1, j + 1), vertex_index(i, j + 1)});
    }
  }
  for (int b = 0; b < kInnerLandmarks; ++b) {
    const int i = 2 + b % (kGridX - 5);
    const int j = 2 + (b / (kGridX - 5)) % (kGridY - 5);
    const float u = 0.15f + 0.05f * static_cast<float>(b % 5);
    const float v = 0.1f + 0.04f * static_cast<float>(b % 7);
    model.fixed_bindings.push_back(
        {u, v, vertex_index(i, j), vertex_index(i + 1, j), vertex_index(i, j + 1)});
  }
  for (int list = 0; list < kContourLists; ++list) {
    const bool left = list < kLeftLists;
    const int index_on_side = left ? list : list - kLeftLists;
    const int side_count = left ? kLeftLists : kContourLists - kLeftLists;
    const int row = 1 + (index_on_side * (kGridY - 3)) / (side_count - 1);
    facefit::ContourCandidates candidates;
    for (int step = 0; step < 4; ++step) {
      const int k = vertex_index(left ? step : kGridX - 1 - step, row);
      candidates.push_back({1.0f, 0.0f, k, k, k});
    }
    model.contour_candidates.push_back(candidates);
  }
  return model;
}

struct Camera {
  float fx, fy, cx, cy;
  bool orthographic() const { return FIT_IsScaledOrthographic(fx, fy, cx, cy) != 0; }
};

// The 122 frame points of the mean face under a fixed head pose: inner landmarks from the
// bindings, each outline landmark from its list's outermost candidate.
void fill_points(const facefit::FaceModel& model, const Camera& camera, FitFrame& frame) {
  const Eigen::Matrix3f rotation = (Eigen::AngleAxisf(0.12f, Eigen::Vector3f::UnitY()) *
                                    Eigen::AngleAxisf(-0.05f, Eigen::Vector3f::UnitX()))
                                       .toRotationMatrix();
  const Eigen::Vector3f translation(0.1f, -0.15f, 8.0f);
  const auto vertex = [&](int k) { return Eigen::Vector3f(model.mean_shape.segment<3>(3 * k)); };
  const auto project = [&](const facefit::SurfacePoint& point, float* out) {
    const Eigen::Vector3f model_point = point.u * vertex(point.i0) + point.v * vertex(point.i1) +
                                        (1.0f - point.u - point.v) * vertex(point.i2);
    const Eigen::Vector3f camera_point = rotation * model_point + translation;
    if (camera.orthographic()) {
      out[0] = camera.fx * camera_point.x();
      out[1] = camera.fy * camera_point.y();
    } else {
      out[0] = camera.fx * camera_point.x() / camera_point.z() + camera.cx;
      out[1] = camera.fy * camera_point.y() / camera_point.z() + camera.cy;
    }
  };
  for (int p = 0; p < 122; ++p) {
    frame.points[2 * p] = frame.points[2 * p + 1] = 0.0f;
  }
  for (int list = 0; list < kContourLists; ++list) {
    project(model.contour_candidates[list].front(), frame.points + 2 * list);
  }
  for (int b = 0; b < kInnerLandmarks; ++b) {
    const int landmark = kContourLists + b;
    const int point = landmark < 113 ? landmark : landmark + 2;  // points 113, 114 are unused
    project(model.fixed_bindings[b], frame.points + 2 * point);
  }
}

void write_frame(const std::string& path, const FitFrame& frame) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(&frame, sizeof frame, 1, file) != 1 ||
      std::fclose(file) != 0) {
    throw std::runtime_error("cannot write " + path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_test_inputs DIRECTORY\n");
    return 2;
  }
  try {
    const std::string directory = argv[1];
    std::filesystem::create_directories(directory);
    const facefit::FaceModel model = face_model();
    const std::string model_path = directory + "/face_model.bin";
    facefit::tools::write_face_model(model_path, model);

    FitHandle fitter = nullptr;
    if (const int status = FIT_EXP_Create(&fitter, model_path.c_str()); status != FIT_OK) {
      std::fprintf(stderr, "make_test_inputs: FIT_EXP_Create returned %d\n", status);
      return 1;
    }
    const struct {
      const char* name;
      Camera camera;
      bool all_points_equal;
    } frames[] = {{"pinhole", {600.0f, 640.0f, 330.0f, 235.0f}, false},
                  {"orthographic", {75.0f, 75.0f, 0.0f, 0.0f}, false},
                  {"rejected", {600.0f, 600.0f, 320.0f, 240.0f}, true}};
    for (const auto& setting : frames) {
      FitFrame frame{};
      frame.fx = setting.camera.fx;
      frame.fy = setting.camera.fy;
      frame.cx = setting.camera.cx;
      frame.cy = setting.camera.cy;
      fill_points(model, setting.camera, frame);
      if (setting.all_points_equal) {
        for (float& value : frame.points) {
          value = 200.0f;
        }
      }
      if (const int status = FIT_SingleRGB(fitter, &frame); status != FIT_OK) {
        std::fprintf(stderr, "make_test_inputs: FIT_SingleRGB returned %d\n", status);
        FIT_EXP_Destroy(&fitter);
        return 1;
      }
      write_frame(directory + "/" + setting.name + ".frame", frame);
    }
    FIT_EXP_Destroy(&fitter);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_test_inputs: %s\n", error.what());
    return 1;
  }
  return 0;
}
