// The Surrey Face Model from models/surrey-face-model/: converting it with the importer, and
// fitting it through the C interface (its 37 outline lists hold some 3700 candidates, far more than
// the synthetic model's 8 per list).

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "eos_import/eos_model_import.h"
#include "facefit.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"

namespace facefit {
namespace {

// Times two uses of the same model files: a full import from disk, and single-frame fits through
// the C interface. For the fits the model is imported once and written to a temporary file,
// because FIT_EXP_Create takes a path; the frames are then synthesised from that same model in
// memory. This setup runs before the timed loop, so its cost stays out of the fit figure.
tools::EosModelFiles sfm_files() {
  const std::string dir = FACEFIT_EOS_SFM_DIR;
  tools::EosModelFiles files;
  files.shape_path = dir + "/sfm_shape_3448.bin";
  files.mapping_path = dir + "/ibug_to_sfm.txt";
  files.contours_path = dir + "/sfm_model_contours.json";
  files.symmetry_path = dir + "/sfm_reference_symmetry.txt";
  return files;
}

void BM_ImportSurreyFaceModel(benchmark::State& state) {
  for (auto _ : state) {
    tools::EosImport imported = tools::import_eos_model(sfm_files());
    benchmark::DoNotOptimize(imported.model.contour_candidates.data());
  }
}

void BM_FitSurreyFaceModel(benchmark::State& state) {
  const auto model = std::make_shared<const FaceModel>(tools::import_eos_model(sfm_files()).model);
  const std::string path = "/tmp/facefit_bench_sfm_" + std::to_string(::getpid()) + ".bin";
  tools::write_face_model(path, *model);
  FitHandle handle = nullptr;
  if (FIT_EXP_Create(&handle, path.c_str()) != FIT_OK) {
    state.SkipWithError("the imported model was refused");
    return;
  }
  std::remove(path.c_str());
  std::vector<FitFrame> frames;
  // Three head yaws at the same distance of 550, so the timing averages over turned and frontal
  // faces rather than favouring one pose.
  for (const double yaw : {-30.0, 0.0, 30.0}) {
    const tools::GroundTruth truth = tools::neutral_ground_truth(
        *model, {yaw, 10.0, 0.0, {0.0, 0.0, 550.0}}, {1000.0f, 1000.0f, 320.0f, 320.0f}, 640, 640);
    frames.push_back(tools::synthesise_frame(model, truth, {0.5, 1}));
  }
  std::size_t next = 0;
  for (auto _ : state) {
    // FIT_SingleRGB writes its result into the frame, so each iteration fits a fresh copy and the
    // prepared frames stay unchanged. The index cycles 0, 1, 2, 0.
    FitFrame frame = frames[next++ % frames.size()];
    benchmark::DoNotOptimize(FIT_SingleRGB(handle, &frame));
  }
  FIT_EXP_Destroy(&handle);
}

BENCHMARK(BM_ImportSurreyFaceModel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FitSurreyFaceModel)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace facefit
