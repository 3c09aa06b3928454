// EPnP with 80 correspondences, the size of the initial pose of a fit: ours and, when OpenCV is
// available, cv::solvePnP(SOLVEPNP_EPNP) on the same noisy points. Both report the rotation error
// against the truth over the same scenes, so equal accuracy can be checked next to the timings.

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <Eigen/Geometry>

#include "pose/epnp_solver.h"

#ifdef FACEFIT_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

namespace facefit {
namespace {

// Measures pose estimation from 3D-2D point pairs for speed and accuracy on one shared set of
// random scenes. The scenes are built once, on first use, and every benchmark walks through them
// cyclically in its timed loop. Two of the benchmarks then make a separate untimed pass over the
// scenes and report the mean and largest rotation error as counters. The OpenCV variant converts
// the same scenes to its own point types beforehand, so the conversion is not timed.
constexpr int kCorrespondences = 80;
constexpr int kScenes = 64;
constexpr double kNoisePixels = 1.0;
// In the order fx, fy, cx, cy, which the projection in make_scenes and the OpenCV camera matrix
// both rely on.
constexpr std::array<float, 4> kIntrinsics = {800.0f, 800.0f, 320.0f, 240.0f};

// Flat arrays: point i starts at 3 * i in model_points and at 2 * i in image_points, so a scene
// holds 240 and 160 floats. The rotation is the noise-free truth.
struct Scene {
  std::vector<float> model_points;  // x, y, z
  std::vector<float> image_points;  // u, v, pixels, with noise
  Eigen::Matrix3d rotation;
};

// A 15 cm object 50 to 80 cm away, turned by up to ±50° of yaw, seen with Gaussian pixel noise.
std::vector<Scene> make_scenes() {
  // The fixed seed repeats the same scenes on each run of a build; adding or reordering draws
  // changes all the scenes after that point.
  std::mt19937 generator(2024);
  std::uniform_real_distribution<double> coordinate(-0.075, 0.075);
  std::uniform_real_distribution<double> yaw(-0.87, 0.87);
  std::uniform_real_distribution<double> tilt(-0.25, 0.25);
  std::uniform_real_distribution<double> depth(0.5, 0.8);
  std::normal_distribution<double> noise(0.0, kNoisePixels);
  std::vector<Scene> scenes(kScenes);
  for (Scene& scene : scenes) {
    // Applied to a point from right to left: the tilt about x, then the yaw, then the tilt about
    // z. The tilts reach 0.25 rad, about 14 degrees.
    scene.rotation = (Eigen::AngleAxisd(tilt(generator), Eigen::Vector3d::UnitZ()) *
                      Eigen::AngleAxisd(yaw(generator), Eigen::Vector3d::UnitY()) *
                      Eigen::AngleAxisd(tilt(generator), Eigen::Vector3d::UnitX()))
                         .toRotationMatrix();
    // Sideways shifts stay within 0.3 * 0.075 = 0.0225 m, which keeps the object near the optical
    // axis.
    const Eigen::Vector3d translation(0.3 * coordinate(generator), 0.3 * coordinate(generator),
                                      depth(generator));
    for (int i = 0; i < kCorrespondences; ++i) {
      const Eigen::Vector3f model_point(static_cast<float>(coordinate(generator)),
                                        static_cast<float>(coordinate(generator)),
                                        static_cast<float>(coordinate(generator)));
      scene.model_points.insert(scene.model_points.end(), model_point.data(),
                                model_point.data() + 3);
      // The depth stays positive for the divisions below: a point lies at most 0.13 m from the
      // object's centre, and the centre is at least 0.5 m away.
      const Eigen::Vector3d camera_point =
          scene.rotation * model_point.cast<double>() + translation;
      scene.image_points.push_back(
          static_cast<float>(kIntrinsics[2] + kIntrinsics[0] * camera_point.x() / camera_point.z() +
                             noise(generator)));
      scene.image_points.push_back(
          static_cast<float>(kIntrinsics[3] + kIntrinsics[1] * camera_point.y() / camera_point.z() +
                             noise(generator)));
    }
  }
  return scenes;
}

const std::vector<Scene>& scenes() {
  static const std::vector<Scene> prepared = make_scenes();
  return prepared;
}

double rotation_error_degrees(const Eigen::Matrix3d& rotation, const Eigen::Matrix3d& truth) {
  // The product is the rotation left between estimate and truth, identity when they agree, so its
  // angle is the whole error in one number from 0 to 180 degrees.
  return Eigen::AngleAxisd(rotation * truth.transpose()).angle() * 180.0 / M_PI;
}

void report_accuracy(benchmark::State& state, const std::vector<double>& errors) {
  double sum = 0.0;
  double max = 0.0;
  for (const double error : errors) {
    sum += error;
    max = std::max(max, error);
  }
  state.counters["rot_err_mean_deg"] = sum / static_cast<double>(errors.size());
  state.counters["rot_err_max_deg"] = max;
}

std::optional<PoseMatrix> estimate(EpnpSolver& solver, const Scene& scene) {
  return solver.estimate_pose(scene.model_points.data(), scene.image_points.data(),
                              kIntrinsics.data(), kCorrespondences);
}

// A new solver per call, as the initial pose of a fit uses it.
void BM_EpnpSolver(benchmark::State& state) {
  const std::vector<Scene>& inputs = scenes();
  std::size_t next = 0;
  for (auto _ : state) {
    EpnpSolver solver;
    benchmark::DoNotOptimize(estimate(solver, inputs[next]));
    next = (next + 1) % inputs.size();
  }
  // A separate pass visits each scene exactly once, so the counters do not depend on how many
  // iterations the timing ran.
  std::vector<double> errors;
  for (const Scene& scene : inputs) {
    EpnpSolver solver;
    // value() throws if the solver returns no pose, so a failed scene cannot slip into the
    // averages unnoticed.
    const Eigen::Matrix3d rotation =
        estimate(solver, scene).value().topLeftCorner<3, 3>().cast<double>();
    errors.push_back(rotation_error_degrees(rotation, scene.rotation));
  }
  report_accuracy(state, errors);
}
BENCHMARK(BM_EpnpSolver);

// One solver reused across calls: its arrays keep their storage.
void BM_EpnpSolverReused(benchmark::State& state) {
  const std::vector<Scene>& inputs = scenes();
  EpnpSolver solver;
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(estimate(solver, inputs[next]));
    next = (next + 1) % inputs.size();
  }
}
BENCHMARK(BM_EpnpSolverReused);

#ifdef FACEFIT_HAVE_OPENCV
struct OpenCvScene {
  std::vector<cv::Point3f> model_points;
  std::vector<cv::Point2f> image_points;
};

std::vector<OpenCvScene> opencv_scenes() {
  std::vector<OpenCvScene> converted;
  for (const Scene& scene : scenes()) {
    OpenCvScene& out = converted.emplace_back();
    for (int i = 0; i < kCorrespondences; ++i) {
      out.model_points.emplace_back(scene.model_points[3 * i], scene.model_points[3 * i + 1],
                                    scene.model_points[3 * i + 2]);
      out.image_points.emplace_back(scene.image_points[2 * i], scene.image_points[2 * i + 1]);
    }
  }
  return converted;
}

cv::Matx33d opencv_camera_matrix() {
  // Filled row by row: fx 0 cx, 0 fy cy, 0 0 1.
  return cv::Matx33d(kIntrinsics[0], 0.0, kIntrinsics[2], 0.0, kIntrinsics[1], kIntrinsics[3], 0.0,
                     0.0, 1.0);
}

void BM_OpenCvEpnp(benchmark::State& state) {
  const std::vector<OpenCvScene> inputs = opencv_scenes();
  const cv::Mat camera_matrix(opencv_camera_matrix());
  cv::Mat rvec;
  cv::Mat tvec;
  std::size_t next = 0;
  for (auto _ : state) {
    // No distortion coefficients, because the scenes are projected without any, and no initial
    // guess (the false argument).
    cv::solvePnP(inputs[next].model_points, inputs[next].image_points, camera_matrix, cv::noArray(),
                 rvec, tvec, false, cv::SOLVEPNP_EPNP);
    benchmark::DoNotOptimize(rvec.data);
    benchmark::DoNotOptimize(tvec.data);
    next = (next + 1) % inputs.size();
  }
  std::vector<double> errors;
  for (std::size_t k = 0; k < inputs.size(); ++k) {
    cv::solvePnP(inputs[k].model_points, inputs[k].image_points, camera_matrix, cv::noArray(), rvec,
                 tvec, false, cv::SOLVEPNP_EPNP);
    cv::Matx33d r;
    // solvePnP returns a rotation vector; the error measure needs a matrix.
    cv::Rodrigues(rvec, r);
    Eigen::Matrix3d rotation;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        // Copied by row and column because Matx stores rows first and Eigen columns first by
        // default; a raw memory copy would transpose the rotation.
        rotation(i, j) = r(i, j);
      }
    }
    // The conversion keeps the order of the scenes, so index k names the same scene in both lists.
    errors.push_back(rotation_error_degrees(rotation, scenes()[k].rotation));
  }
  report_accuracy(state, errors);
}
BENCHMARK(BM_OpenCvEpnp);
#endif

}  // namespace
}  // namespace facefit

BENCHMARK_MAIN();
