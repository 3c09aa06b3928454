// Handles used from several threads at once through the C interface: distinct handles share
// nothing, so every thread must get exactly the bits a single-threaded run gets. Under
// ThreadSanitizer (the tsan preset) this test also proves the absence of data races between
// handles, including while other threads create and destroy theirs.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "facefit.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace {

constexpr int kThreadCount = 4;
constexpr int kRoundsPerThread = 2;  // each round creates a handle, fits every frame, destroys it
constexpr int kFrameCount = 6;
constexpr std::int32_t kVertexCount = 500;

// The output part of a FitFrame: pose, identity and expression coefficients.
constexpr std::size_t kOutputOffset = offsetof(FitFrame, pose);
constexpr std::size_t kOutputBytes = sizeof(FitFrame) - kOutputOffset;

// Frames 2 and 5 use the scaled-orthographic camera, the others a pinhole one.
bool is_scaled_orthographic(int frame) {
  return frame % 3 == 2;
}

bool same_outputs(const FitFrame& a, const FitFrame& b) {
  return std::memcmp(reinterpret_cast<const char*>(&a) + kOutputOffset,
                     reinterpret_cast<const char*>(&b) + kOutputOffset, kOutputBytes) == 0;
}

bool is_identity_pose(const FitFrame& frame) {
  static const float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  return std::memcmp(frame.pose, identity, sizeof identity) == 0;
}

class ConcurrentFitTest : public ::testing::Test {
 protected:
  // One synthetic model file in a temporary directory and frames of it with known ground truth,
  // pinhole and scaled-orthographic, shared by the tests of this suite.
  static void SetUpTestSuite() {
    char directory[] = "/tmp/facefit-concurrent-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    directory_ = new std::string(directory);
    model_path_ = new std::string(*directory_ + "/model.bin");

    facefit::tools::SyntheticModelOptions options;
    options.vertex_count = kVertexCount;
    options.seed = 5;
    auto model = std::make_shared<const facefit::FaceModel>(
        facefit::tools::make_synthetic_face_model(options));
    facefit::tools::write_face_model(*model_path_, *model);

    frames_ = new std::vector<FitFrame>();
    for (int seed = 1; seed <= kFrameCount; ++seed) {
      facefit::tools::GroundTruthOptions truth_options;
      truth_options.scaled_orthographic = is_scaled_orthographic(seed - 1);
      const auto truth = facefit::tools::random_ground_truth(
          *model, static_cast<std::uint32_t>(seed), truth_options);
      frames_->push_back(facefit::tools::synthesise_frame(
          model, truth, {1.0, static_cast<std::uint32_t>(100 + seed)}));
    }
  }

  static void TearDownTestSuite() {
    std::remove(model_path_->c_str());
    rmdir(directory_->c_str());
    delete frames_;
    delete model_path_;
    delete directory_;
  }

  // Every frame fitted once on one handle, one after the other.
  static std::vector<FitFrame> single_threaded_results() {
    FitHandle handle = nullptr;
    EXPECT_EQ(FIT_EXP_Create(&handle, model_path_->c_str()), FIT_OK);
    std::vector<FitFrame> results = *frames_;
    for (FitFrame& frame : results) {
      EXPECT_EQ(FIT_SingleRGB(handle, &frame), FIT_OK);
    }
    EXPECT_EQ(FIT_EXP_Destroy(&handle), FIT_OK);
    return results;
  }

  static std::string* directory_;
  static std::string* model_path_;
  static std::vector<FitFrame>* frames_;
};

std::string* ConcurrentFitTest::directory_ = nullptr;
std::string* ConcurrentFitTest::model_path_ = nullptr;
std::vector<FitFrame>* ConcurrentFitTest::frames_ = nullptr;

// What one thread saw; checked on the main thread, since gtest's assertions are not meant to be
// raced from worker threads.
struct ThreadReport {
  int create_failures = 0;
  int fit_failures = 0;
  int mismatches = 0;
  int first_mismatched_frame = -1;
};

TEST_F(ConcurrentFitTest, HandlesOnSeveralThreadsMatchSingleThreadedRun) {
  const std::vector<FitFrame> expected = single_threaded_results();
  // The pinhole frames hold a whole face inside the image and are fitted, so the comparison is
  // about real fits, not only reset values. (A scaled-orthographic frame's points are relative to
  // the image centre; whether its face size is accepted depends on where the face sits.)
  for (int frame = 0; frame < kFrameCount; ++frame) {
    if (!is_scaled_orthographic(frame)) {
      ASSERT_FALSE(is_identity_pose(expected[frame])) << "frame " << frame << " was not fitted";
    }
  }

  std::vector<ThreadReport> reports(kThreadCount);
  std::atomic<int> waiting{kThreadCount};
  std::vector<std::thread> threads;
  for (int thread = 0; thread < kThreadCount; ++thread) {
    threads.emplace_back([&, thread] {
      ThreadReport& report = reports[thread];
      // Start together, so the fits overlap as much as they can.
      waiting.fetch_sub(1);
      while (waiting.load() > 0) {
        std::this_thread::yield();
      }
      for (int round = 0; round < kRoundsPerThread; ++round) {
        FitHandle handle = nullptr;
        if (FIT_EXP_Create(&handle, model_path_->c_str()) != FIT_OK) {
          ++report.create_failures;
          continue;
        }
        // Each thread walks the frames in its own order, so different threads fit different
        // frames at the same moment.
        for (int step = 0; step < kFrameCount; ++step) {
          const int index = (step + thread + round) % kFrameCount;
          FitFrame frame = (*frames_)[index];
          if (FIT_SingleRGB(handle, &frame) != FIT_OK) {
            ++report.fit_failures;
          } else if (!same_outputs(frame, expected[index])) {
            if (report.mismatches++ == 0) {
              report.first_mismatched_frame = index;
            }
          }
        }
        FIT_EXP_Destroy(&handle);
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }

  for (int thread = 0; thread < kThreadCount; ++thread) {
    const ThreadReport& report = reports[thread];
    EXPECT_EQ(report.create_failures, 0) << "thread " << thread;
    EXPECT_EQ(report.fit_failures, 0) << "thread " << thread;
    EXPECT_EQ(report.mismatches, 0)
        << "thread " << thread << ": first differing frame " << report.first_mismatched_frame;
  }
}

}  // namespace
