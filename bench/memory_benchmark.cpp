// Heap memory of the C interface: what a fitter holds for its model and state, and that fitting
// allocates only working storage that it releases before it returns.
//
// The heap in use is glibc's count of allocated bytes (mallinfo2: the arena's in-use chunks plus
// the chunks that large allocations get straight from mmap), read around the calls. The results
// are counters; the times are incidental.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "facefit.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace {

constexpr int kFitCount = 10000;
constexpr int kFrameCount = 16;

double heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// A synthetic model written to a temporary file, and frames of it with known ground truth.
class ModelOnDisk {
 public:
  explicit ModelOnDisk(std::int32_t vertex_count) {
    facefit::tools::SyntheticModelOptions options;
    options.vertex_count = vertex_count;
    model_ = std::make_shared<const facefit::FaceModel>(
        facefit::tools::make_synthetic_face_model(options));
    char path[] = "/tmp/facefit-memory-benchmark-XXXXXX";
    const int descriptor = mkstemp(path);
    if (descriptor < 0) {
      throw std::runtime_error("cannot create a temporary model file");
    }
    close(descriptor);
    path_ = path;
    facefit::tools::write_face_model(path_, *model_);
    file_bytes_ = facefit::tools::encode_face_model(*model_).size();
  }
  ~ModelOnDisk() { std::remove(path_.c_str()); }
  ModelOnDisk(const ModelOnDisk&) = delete;
  ModelOnDisk& operator=(const ModelOnDisk&) = delete;

  const char* path() const { return path_.c_str(); }
  double file_bytes() const { return static_cast<double>(file_bytes_); }

  std::vector<FitFrame> frames(int count) const {
    std::vector<FitFrame> frames;
    for (int seed = 1; seed <= count; ++seed) {
      const auto truth =
          facefit::tools::random_ground_truth(*model_, static_cast<std::uint32_t>(seed));
      frames.push_back(facefit::tools::synthesise_frame(model_, truth, {0.5, 1u}));
    }
    return frames;
  }

 private:
  std::shared_ptr<const facefit::FaceModel> model_;
  std::string path_;
  std::size_t file_bytes_ = 0;
};

FitHandle create_fitter(const ModelOnDisk& model, benchmark::State& state) {
  FitHandle handle = nullptr;
  if (FIT_EXP_Create(&handle, model.path()) != FIT_OK) {
    state.SkipWithError("FIT_EXP_Create failed on the synthetic model");
  }
  return handle;
}

// Heap held by one fitter right after FIT_EXP_Create, and what is left after FIT_EXP_Destroy.
void BM_MemoryHeldByFitter(benchmark::State& state) {
  const ModelOnDisk model(static_cast<std::int32_t>(state.range(0)));
  double held = 0.0;
  double left_after_destroy = 0.0;
  for (auto _ : state) {
    const double before = heap_in_use();
    FitHandle handle = create_fitter(model, state);
    held = heap_in_use() - before;
    FIT_EXP_Destroy(&handle);
    left_after_destroy = heap_in_use() - before;
  }
  state.counters["vertices"] = static_cast<double>(state.range(0));
  state.counters["model_file_bytes"] = model.file_bytes();
  state.counters["held_bytes"] = held;
  state.counters["held_bytes_per_vertex"] = held / static_cast<double>(state.range(0));
  state.counters["left_after_destroy_bytes"] = left_after_destroy;
}
BENCHMARK(BM_MemoryHeldByFitter)->Arg(4000)->Arg(64000)->Unit(benchmark::kMillisecond);

// Heap in use on one handle after its first fit and after kFitCount more fits of kFrameCount
// different frames: a fit that kept anything would show as growth. The first fit is the
// baseline because glibc's per-thread cache keeps a few freed small chunks, which mallinfo2
// counts as in use, once any fit has run; the heap before it is reported too.
void BM_MemoryAcrossFits(benchmark::State& state) {
  const ModelOnDisk model(static_cast<std::int32_t>(state.range(0)));
  const std::vector<FitFrame> frames = model.frames(kFrameCount);
  FitHandle handle = create_fitter(model, state);
  FitFrame frame = frames[0];
  const double before_first = heap_in_use();
  int failures = FIT_SingleRGB(handle, &frame) != FIT_OK;
  const double baseline = heap_in_use();
  for (auto _ : state) {
    for (int fit = 0; fit < kFitCount; ++fit) {
      frame = frames[fit % kFrameCount];
      failures += FIT_SingleRGB(handle, &frame) != FIT_OK;
      benchmark::DoNotOptimize(frame.pose[0]);
    }
  }
  const double after = heap_in_use();
  FIT_EXP_Destroy(&handle);
  if (failures != 0) {
    state.SkipWithError("FIT_SingleRGB failed");
  }
  state.counters["vertices"] = static_cast<double>(state.range(0));
  state.counters["fits"] = static_cast<double>(kFitCount);
  state.counters["in_use_before_first_fit_bytes"] = before_first;
  state.counters["in_use_after_first_fit_bytes"] = baseline;
  state.counters["in_use_after_fits_bytes"] = after;
  state.counters["growth_over_fits_bytes"] = after - baseline;
}
BENCHMARK(BM_MemoryAcrossFits)->Arg(4000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
