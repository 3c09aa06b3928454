// What a photo and a video frame cost: dlib's face detection and 68-point landmarks, the fit of
// the detected face with the Surrey Face Model, the smoothing step and the overlay, each on its
// own, on the test pictures from Debian packages; and the stages of a video: reading a frame,
// the points followed from the frame before, the tracked fit and the follower's whole frame.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "eos_import/eos_model_import.h"
#include "facefit.h"
#include "landmarks/ibug68_adapter.h"
#include "photo/dlib_face_detector.h"
#include "photo/face_follower.h"
#include "photo/face_smoother.h"
#include "photo/fit_overlay.h"
#include "photo/landmark_tracking.h"
#include "photo/video_frames.h"
#include "report/fit_report.h"
#include "synthesis/model_file_writer.h"
#include "tracking/tracking_fitter.h"

namespace facefit {
namespace {

const std::string kSfmDirectory = FACEFIT_EOS_SFM_DIR;

const photo::DlibFaceDetector& detector() {
  static const photo::DlibFaceDetector instance;
  return instance;
}

cv::Mat picture(const std::string& name) {
  if (name == "astronaut") {
    return cv::imread("/usr/lib/python3/dist-packages/skimage/data/astronaut.png");
  }
  if (name == "messi5") {
    return cv::imread("/usr/share/doc/opencv-doc/examples/data/messi5.jpg");
  }
  // A frame from the middle of the clip's first shot.
  cv::VideoCapture clip("/usr/share/doc/opencv-doc/examples/data/Megamind.avi");
  cv::Mat frame;
  for (int i = 0; i <= 40 && clip.read(frame); ++i) {
  }
  return frame;
}

const std::vector<std::string> kPictures = {"astronaut", "messi5", "megamind-frame"};

struct SfmFitter {
  std::shared_ptr<const FaceModel> model;
  FitHandle handle = nullptr;
};

const SfmFitter& sfm_fitter() {
  static const SfmFitter fitter = [] {
    SfmFitter made;
    tools::EosModelFiles files;
    files.shape_path = kSfmDirectory + "/sfm_shape_3448.bin";
    files.mapping_path = kSfmDirectory + "/ibug_to_sfm.txt";
    files.contours_path = kSfmDirectory + "/sfm_model_contours.json";
    files.symmetry_path = kSfmDirectory + "/sfm_reference_symmetry.txt";
    made.model = std::make_shared<const FaceModel>(tools::import_eos_model(files).model);
    const std::string path = "/tmp/facefit-photo-benchmark-sfm.bin";
    tools::write_face_model(path, *made.model);
    FIT_EXP_Create(&made.handle, path.c_str());
    std::remove(path.c_str());
    return made;
  }();
  return fitter;
}

FitFrame frame_of(const photo::DetectedFace& face, const cv::Mat& image) {
  FitFrame frame{};
  frame.fx = frame.fy = static_cast<float>(image.cols);
  frame.cx = 0.5f * image.cols;
  frame.cy = 0.5f * image.rows;
  tools::set_frame_points_from_ibug68(photo::ibug68_points(face.points), frame);
  return frame;
}

void BM_Detection(benchmark::State& state) {
  const std::string& name = kPictures[static_cast<std::size_t>(state.range(0))];
  const cv::Mat image = picture(name);
  photo::DetectionSettings settings;
  settings.detection_scale = state.range(1) / 100.0;
  const photo::DlibFaceDetector& loaded = detector();  // reading the predictor is not timed
  std::size_t faces = 0;
  for (auto _ : state) {
    faces = loaded.detect(image, settings).size();
    benchmark::DoNotOptimize(faces);
  }
  state.SetLabel(name + ", detection at " + std::to_string(state.range(1)) + "%, " +
                 std::to_string(faces) + " face(s)");
}
BENCHMARK(BM_Detection)
    ->Args({0, 100})
    ->Args({1, 100})
    ->Args({2, 100})
    ->Args({2, 50})
    ->Unit(benchmark::kMillisecond);

void BM_FitDetectedFace(benchmark::State& state) {
  const std::string& name = kPictures[static_cast<std::size_t>(state.range(0))];
  const cv::Mat image = picture(name);
  const std::vector<photo::DetectedFace> faces = detector().detect(image);
  if (faces.empty()) {
    state.SkipWithError("no face found");
    return;
  }
  const FitFrame input = frame_of(faces.front(), image);
  for (auto _ : state) {
    FitFrame frame = input;
    FIT_SingleRGB(sfm_fitter().handle, &frame);
    benchmark::DoNotOptimize(frame.pose[0]);
  }
  state.SetLabel(name);
}
BENCHMARK(BM_FitDetectedFace)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_OverlayAndSmoothing(benchmark::State& state) {
  const cv::Mat image = picture(kPictures[2]);
  const std::vector<photo::DetectedFace> faces = detector().detect(image);
  if (faces.empty()) {
    state.SkipWithError("no face found");
    return;
  }
  FitFrame frame = frame_of(faces.front(), image);
  FIT_SingleRGB(sfm_fitter().handle, &frame);
  const tools::FittedFace fit = tools::fitted_face(frame);
  const tools::LandmarkReprojection reprojection = tools::reproject_landmarks(
      sfm_fitter().model, frame, fit.pose,
      tools::face_mesh(*sfm_fitter().model, fit.identity_coeffs, fit.expression_coeffs));
  photo::FaceSmoother smoother;
  double time = 0.0;
  for (auto _ : state) {
    cv::Mat drawn = image.clone();
    photo::OverlayFace overlay;
    overlay.model = sfm_fitter().model;
    overlay.frame = &frame;
    overlay.fit = &fit;
    overlay.reprojection = &reprojection;
    overlay.detected_points = &faces.front().points;
    overlay.box = faces.front().box;
    photo::draw_fit(drawn, overlay);
    benchmark::DoNotOptimize(smoother.smooth(fit, time += 1.0 / 24.0));
  }
}
BENCHMARK(BM_OverlayAndSmoothing)->Unit(benchmark::kMillisecond);

// The frames of the clip's first shot, decoded once for the benchmarks of a video's stages.
const std::vector<photo::VideoFrame>& first_shot() {
  static const std::vector<photo::VideoFrame> frames = [] {
    photo::VideoFrames video("/usr/share/doc/opencv-doc/examples/data/Megamind.avi", 1, 96);
    std::vector<photo::VideoFrame> decoded;
    while (std::optional<photo::VideoFrame> frame = video.next()) {
      decoded.push_back(std::move(*frame));
    }
    return decoded;
  }();
  return frames;
}

const CameraIntrinsics kMegamindCamera{720.0f, 720.0f, 360.0f, 264.0f};

// Reading a frame: decoding, the grey picture and the comparison with the last frame for a cut.
void BM_DecodeVideoFrame(benchmark::State& state) {
  auto video = std::make_unique<photo::VideoFrames>(
      "/usr/share/doc/opencv-doc/examples/data/Megamind.avi", 0, -1);
  for (auto _ : state) {
    std::optional<photo::VideoFrame> frame = video->next();
    if (!frame) {
      state.PauseTiming();
      video = std::make_unique<photo::VideoFrames>(
          "/usr/share/doc/opencv-doc/examples/data/Megamind.avi", 0, -1);
      state.ResumeTiming();
      continue;
    }
    benchmark::DoNotOptimize(frame->cut);
  }
  state.SetLabel("Megamind, 720x528");
}
BENCHMARK(BM_DecodeVideoFrame)->Unit(benchmark::kMillisecond);

// The 68 points in the box derived from the previous frame's points, averaged over `samples`
// boxes: what landmark tracking costs a frame instead of a search.
void BM_PlaceTrackedPoints(benchmark::State& state) {
  const std::vector<photo::VideoFrame>& frames = first_shot();
  const std::vector<photo::DetectedFace> faces = detector().detect(frames[0].grey);
  if (faces.empty()) {
    state.SkipWithError("no face found");
    return;
  }
  const cv::Rect2d box = photo::box_from_points(photo::ibug68_points(faces.front().points));
  const int samples = static_cast<int>(state.range(0));
  std::size_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        photo::place_in_boxes(*detector().predictor(), frames[frame++ % 8].grey, box, samples));
  }
  state.SetLabel(std::to_string(samples) + " box(es)");
}
BENCHMARK(BM_PlaceTrackedPoints)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// The tracking fitter once the identity is held, each frame from the one before, against the
// single-frame fit of the same points (BM_FitDetectedFace); the fit report is included in both.
void BM_TrackedFit(benchmark::State& state) {
  const std::vector<photo::VideoFrame>& frames = first_shot();
  std::vector<FitFrame> records;
  for (std::size_t i = 0; i < 30; ++i) {
    const std::vector<photo::DetectedFace> faces = detector().detect(frames[i].grey);
    if (!faces.empty()) {
      records.push_back(frame_of(faces.front(), frames[i].picture));
    }
  }
  tools::TrackingFitter tracker(sfm_fitter().model);
  for (const FitFrame& record : records) {
    tracker.fit(record);  // the identity is held from the 15th on
  }
  std::size_t frame = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tracker.fit(records[frame++ % records.size()]).face.pose(0, 0));
  }
  state.SetLabel(std::to_string(records.size()) + " frames of Megamind's first shot");
}
BENCHMARK(BM_TrackedFit)->Unit(benchmark::kMillisecond);

// The follower's whole work on a frame of the first shot (its search or tracked points, the fit,
// the smoothing), with landmark tracking (0) and with every frame searched and fitted (1).
void BM_FollowFrame(benchmark::State& state) {
  const std::vector<photo::VideoFrame>& frames = first_shot();
  photo::FollowSettings settings;
  settings.track_landmarks = state.range(0) == 0;
  settings.smooth = true;
  detector();  // the predictor is read before the timing
  auto follower = std::make_unique<photo::FaceFollower>(sfm_fitter().model, detector().predictor(),
                                                        kMegamindCamera, settings);
  std::size_t frame = 0;
  for (auto _ : state) {
    if (frame == frames.size()) {
      state.PauseTiming();
      follower = std::make_unique<photo::FaceFollower>(sfm_fitter().model, detector().predictor(),
                                                       kMegamindCamera, settings);
      frame = 0;
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(follower->follow(frames[frame++]).track);
  }
  state.SetLabel(settings.track_landmarks ? "tracking" : "per frame");
}
BENCHMARK(BM_FollowFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace facefit
