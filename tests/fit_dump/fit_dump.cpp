// Writes the library's answers for a fixed set of synthetic frames as raw bytes, so two builds
// (before and after a change of structure, or two platforms) can be compared byte for byte.
//
//   facefit_fit_dump OUTPUT_FILE
//
// For every frame the file holds the frame record's 244 input point floats, the status, and the
// 16 pose, 100 identity and 48 expression floats, all native-endian. The frames cover pinhole and
// scaled-orthographic cameras, yaw ranges, pixel noise and frames the library must not fit, and
// last (so that dumps of builds from before them compare on the frames they share) frames with
// points a detector reported as not found.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "facefit.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace {

using facefit::tools::GroundTruth;
using facefit::tools::GroundTruthOptions;

struct FrameSet {
  GroundTruthOptions options;
  double sigma_px;
  int frames;
};

std::vector<FrameSet> frame_sets() {
  GroundTruthOptions frontal;
  frontal.max_yaw_degrees = 5.0;
  GroundTruthOptions turned;
  turned.max_yaw_degrees = 35.0;
  GroundTruthOptions orthographic;
  orthographic.scaled_orthographic = true;
  return {{frontal, 0.0, 40}, {turned, 0.0, 60},       {turned, 0.5, 60},
          {turned, 2.0, 60},  {orthographic, 0.0, 30}, {orthographic, 1.0, 30}};
}

// Frames the library answers with the unfitted record: a face shrunk below the smallest size,
// one grown past the largest, and one with a NaN landmark.
std::vector<FitFrame> rejected_variants(const FitFrame& frame) {
  FitFrame tiny = frame;
  FitFrame huge = frame;
  for (int i = 0; i < 244; ++i) {
    tiny.points[i] = frame.points[i] * 0.001f + 400.0f;
    huge.points[i] = frame.points[i] * 10000.0f;
  }
  FitFrame with_nan = frame;
  with_nan.points[2 * 60] = std::numeric_limits<float>::quiet_NaN();
  return {tiny, huge, with_nan};
}

// The frame with points reported as not found: one at (0, 0), one next to it, five at (-1, -1),
// and more than the library lets a frame lack.
std::vector<FitFrame> missing_point_variants(const FitFrame& frame) {
  std::vector<FitFrame> variants;
  const auto with_points_at = [&](std::initializer_list<int> points, float x, float y) {
    FitFrame variant = frame;
    for (const int point : points) {
      variant.points[2 * point] = x;
      variant.points[2 * point + 1] = y;
    }
    variants.push_back(variant);
  };
  with_points_at({12}, 0.0f, 0.0f);
  with_points_at({60}, 1.0f, 1.0f);
  with_points_at({3, 30, 50, 90, 117}, -1.0f, -1.0f);
  FitFrame lacking = frame;
  for (int point = 0; point < 60; point += 2) {
    lacking.points[2 * point] = 0.0f;
    lacking.points[2 * point + 1] = 0.0f;
  }
  variants.push_back(lacking);
  return variants;
}

void write_answer(std::ofstream& out, FitHandle fitter, FitFrame frame) {
  const std::int32_t status = FIT_SingleRGB(fitter, &frame);
  out.write(reinterpret_cast<const char*>(frame.points), sizeof frame.points);
  out.write(reinterpret_cast<const char*>(&status), sizeof status);
  out.write(reinterpret_cast<const char*>(frame.pose), sizeof frame.pose);
  out.write(reinterpret_cast<const char*>(frame.identity_coeffs), sizeof frame.identity_coeffs);
  out.write(reinterpret_cast<const char*>(frame.expression_coeffs), sizeof frame.expression_coeffs);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: facefit_fit_dump OUTPUT_FILE\n";
    return 2;
  }
  const std::string output_path = argv[1];
  const std::string model_path = output_path + ".model";
  auto model =
      std::make_shared<const facefit::FaceModel>(facefit::tools::make_synthetic_face_model());
  facefit::tools::write_face_model(model_path, *model);
  FitHandle fitter = nullptr;
  if (FIT_EXP_Create(&fitter, model_path.c_str()) != FIT_OK) {
    std::cerr << "the synthetic model was not accepted\n";
    return 1;
  }
  std::remove(model_path.c_str());

  std::ofstream out(output_path, std::ios::binary);
  int written = 0;
  std::uint32_t seed = 1;
  std::vector<FitFrame> with_missing_points;
  for (const FrameSet& set : frame_sets()) {
    for (int f = 0; f < set.frames; ++f, ++seed) {
      const GroundTruth truth = facefit::tools::random_ground_truth(*model, seed, set.options);
      const FitFrame frame =
          facefit::tools::synthesise_frame(model, truth, {set.sigma_px, seed * 7u + 3u});
      write_answer(out, fitter, frame);
      ++written;
      if (f % 20 == 0) {
        for (const FitFrame& rejected : rejected_variants(frame)) {
          write_answer(out, fitter, rejected);
          ++written;
        }
      }
      if (f % 10 == 0) {
        for (const FitFrame& variant : missing_point_variants(frame)) {
          with_missing_points.push_back(variant);
        }
      }
    }
  }
  for (const FitFrame& frame : with_missing_points) {
    write_answer(out, fitter, frame);
    ++written;
  }
  FIT_EXP_Destroy(&fitter);
  std::cout << written << " frames\n";
  return out.good() ? 0 : 1;
}
