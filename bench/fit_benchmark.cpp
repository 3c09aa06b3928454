// The whole fit per frame and each of its stages, for synthetic models of growing vertex count,
// so the growth of the cost with the mesh size shows.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "facefit.h"
#include "geometry/landmark_evaluation.h"
#include "interface/fit_acceptance.h"
#include "interface/regularization_schedule.h"
#include "model/expression_fitter.h"
#include "pose/pose_refinement.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit {
namespace {

constexpr int kFramesPerModel = 8;

// One synthetic model per vertex count and a few frames of random heads, made once and shared
// by every benchmark of that size.
struct Workload {
  std::shared_ptr<const FaceModel> model;
  std::vector<FitFrame> frames;
};

const Workload& workload(std::int32_t vertex_count) {
  static std::map<std::int32_t, Workload> workloads;
  auto found = workloads.find(vertex_count);
  if (found != workloads.end()) {
    return found->second;
  }
  tools::SyntheticModelOptions options;
  options.vertex_count = vertex_count;
  options.seed = 7;
  Workload made;
  made.model = std::make_shared<const FaceModel>(tools::make_synthetic_face_model(options));
  for (std::uint32_t seed = 1; seed <= kFramesPerModel; ++seed) {
    const tools::GroundTruth truth = tools::random_ground_truth(*made.model, seed);
    made.frames.push_back(tools::synthesise_frame(made.model, truth, {1.0, seed}));
  }
  return workloads.emplace(vertex_count, std::move(made)).first->second;
}

CameraIntrinsics intrinsics_of(const FitFrame& frame) {
  return {frame.fx, frame.fy, frame.cx, frame.cy};
}

void report_vertices(benchmark::State& state, const Workload& work) {
  state.counters["vertices"] = static_cast<double>(work.model->vertex_count());
  state.SetItemsProcessed(state.iterations());
}

void BM_FitFrame(benchmark::State& state) {
  const Workload& work = workload(static_cast<std::int32_t>(state.range(0)));
  ExpressionFitter fitter(work.model);
  std::size_t frame = 0;
  for (auto _ : state) {
    const FitFrame& input = work.frames[frame++ % work.frames.size()];
    benchmark::DoNotOptimize(fitter.fit_frame(input.points, intrinsics_of(input)));
    benchmark::DoNotOptimize(fitter.pose().data());
  }
  report_vertices(state, work);
}

// A fitter in the state of the middle of a fit (after the initial pose and two iterations), from
// which one stage is run again and again.
std::unique_ptr<ExpressionFitter> mid_fit_fitter(const Workload& work) {
  auto fitter = std::make_unique<ExpressionFitter>(work.model);
  const FitFrame& input = work.frames.front();
  if (fitter->take_frame(input.points, intrinsics_of(input)) == FitOutcome::rejected) {
    throw std::runtime_error("the benchmark's first frame cannot be fitted");
  }
  fitter->estimate_initial_pose();
  fitter->update_contour_bindings();
  fitter->update_fitting_weights();
  RegularizationWeights weights = initial_regularization();
  for (int iteration = 0; iteration < 2; ++iteration) {
    fitter->run_iteration(weights);
  }
  return fitter;
}

template <typename Stage>
void run_stage(benchmark::State& state, Stage stage) {
  const Workload& work = workload(static_cast<std::int32_t>(state.range(0)));
  const std::unique_ptr<ExpressionFitter> start = mid_fit_fitter(work);
  ExpressionFitter fitter = *start;
  for (auto _ : state) {
    stage(fitter);
    benchmark::DoNotOptimize(fitter.pose().data());
    benchmark::DoNotOptimize(fitter.vertices().data());
    benchmark::ClobberMemory();
  }
  report_vertices(state, work);
}

void BM_RefinePose(benchmark::State& state) {
  // The refinement as the fit runs it (landmark positions included), always from the same start.
  const Workload& work = workload(static_cast<std::int32_t>(state.range(0)));
  const std::unique_ptr<ExpressionFitter> start = mid_fit_fitter(work);
  const ExpressionFitter& fitter = *start;
  for (auto _ : state) {
    const PoseProblem problem{fitter.camera(),
                              landmark_positions(fitter.current_mesh(), fitter.landmark_bindings()),
                              fitter.observed_landmarks(),
                              fitter.landmark_confidence(),
                              fitter.landmark_weights(),
                              fitter.squared_face_scale()};
    const PoseMatrix refined = refined_pose(problem, fitter.pose());
    benchmark::DoNotOptimize(refined.data());
  }
  report_vertices(state, work);
}

void BM_IdentityStep(benchmark::State& state) {
  const float weight = 58.8f;
  run_stage(state, [&](ExpressionFitter& fitter) { fitter.update_identity_coeffs(&weight); });
}

void BM_ExpressionStep(benchmark::State& state) {
  const RegularizationWeights weights{58.8f, 58.8f};
  run_stage(state, [&](ExpressionFitter& fitter) { fitter.update_expression_coeffs(&weights); });
}

void BM_UpdateFittingWeights(benchmark::State& state) {
  run_stage(state, [](ExpressionFitter& fitter) { fitter.update_fitting_weights(); });
}

void BM_UpdateContourBindings(benchmark::State& state) {
  run_stage(state, [](ExpressionFitter& fitter) { fitter.update_contour_bindings(); });
}

void BM_EstimateInitialPose(benchmark::State& state) {
  run_stage(state, [](ExpressionFitter& fitter) { fitter.estimate_initial_pose(); });
}

// The end-of-fit check: the outline chosen on the finished mesh, then one evaluation and
// projection of the 117 landmarks, and their evaluation on the mean face for the nose's measure.
void BM_AssessFit(benchmark::State& state) {
  run_stage(state, [](ExpressionFitter& fitter) {
    benchmark::DoNotOptimize(fit_is_acceptable(assess_fit(fitter)));
  });
}

void vertex_counts(benchmark::internal::Benchmark* benchmark) {
  for (const std::int64_t vertices : {1000, 4000, 16000, 64000}) {
    benchmark->Arg(vertices);
  }
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_FitFrame)->Apply(vertex_counts);
BENCHMARK(BM_RefinePose)->Apply(vertex_counts);
BENCHMARK(BM_IdentityStep)->Apply(vertex_counts);
BENCHMARK(BM_ExpressionStep)->Apply(vertex_counts);
BENCHMARK(BM_UpdateFittingWeights)->Apply(vertex_counts);
BENCHMARK(BM_UpdateContourBindings)->Apply(vertex_counts);
BENCHMARK(BM_EstimateInitialPose)->Apply(vertex_counts);
BENCHMARK(BM_AssessFit)->Apply(vertex_counts);

}  // namespace
}  // namespace facefit
