#include "photo/face_landmark_detector.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "model/landmark_layout.h"
#include "photo/detector_registry.h"
#include "photo/fit_overlay.h"
#include "report/fit_report.h"
#include "synthesis/synthetic_face_model.h"

// A detector of another kind through the same pieces the photo command composes: the registry
// makes it by name, its points become the frame record by its own layout, and the overlay draws
// every one of its points.
namespace facefit::photo {
namespace {

// A detector that places the library's own 117 landmarks, each at its frame point: a layout of
// another size and order than dlib's 68 points.
void set_frame_points_from_landmarks(const std::vector<Eigen::Vector2f>& points, FitFrame& frame) {
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const int point = frame_point_of_landmark(landmark);
    frame.points[2 * point] = points[static_cast<std::size_t>(landmark)].x();
    frame.points[2 * point + 1] = points[static_cast<std::size_t>(landmark)].y();
  }
}

const LandmarkLayout& landmark_layout() {
  static const LandmarkLayout layout{"landmarks117", kLandmarkCount,
                                     &set_frame_points_from_landmarks};
  return layout;
}

// One face with points spread over a grid, where no two coincide.
class LandmarkDetectorDouble : public FaceLandmarkDetector {
 public:
  const LandmarkLayout& layout() const override { return landmark_layout(); }

  std::vector<DetectedFace> detect(const cv::Mat& /*picture*/,
                                   const DetectionSettings& /*settings*/) const override {
    DetectedFace face;
    face.box = cv::Rect2d(100.0, 80.0, 260.0, 200.0);
    face.score = 1.5;
    face.layout = &layout();
    for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
      face.points.emplace_back(110.0f + 20.0f * static_cast<float>(landmark % 13),
                               90.0f + 20.0f * static_cast<float>(landmark / 13));
    }
    return {face};
  }
};

DetectorRegistry registry_with_double() {
  DetectorRegistry registry = builtin_detectors();
  registry.add("double",
               [](const DetectorOptions&) { return std::make_unique<LandmarkDetectorDouble>(); });
  return registry;
}

TEST(DetectorRegistryTest, MakesEachDetectorByNameAndNamesThemAllForAnUnknownOne) {
  const DetectorRegistry registry = registry_with_double();
  EXPECT_EQ(registry.names(), (std::vector<std::string>{"dlib", "double"}));
  EXPECT_EQ(registry.make("double", {})->layout().name, "landmarks117");
  try {
    registry.make("mediapipe", {});
    ADD_FAILURE() << "an unknown detector was made";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find("'mediapipe'; the detectors are dlib, double"),
              std::string::npos)
        << error.what();
  }
  // dlib's detector is made with the options it is given: a missing predictor is its error.
  EXPECT_THROW(registry.make(kDefaultDetector, {"/nonexistent/predictor.dat"}), std::runtime_error);
}

TEST(FaceLandmarkDetectorTest, ASecondLayoutsPointsBecomeTheFrameAndAreAllDrawn) {
  const std::unique_ptr<FaceLandmarkDetector> detector = registry_with_double().make("double", {});
  cv::Mat picture(400, 500, CV_8UC3, cv::Scalar(0, 0, 0));
  const std::vector<DetectedFace> faces = detector->detect(picture, {});
  ASSERT_EQ(faces.size(), 1u);
  const DetectedFace& face = faces.front();

  const FitFrame frame = frame_of_detection(face, {800.0f, 810.0f, 250.0f, 200.0f});
  EXPECT_EQ(frame.fx, 800.0f);
  EXPECT_EQ(frame.cy, 200.0f);
  for (int landmark = 0; landmark < kLandmarkCount; ++landmark) {
    const int point = frame_point_of_landmark(landmark);
    const Eigen::Vector2f& placed = face.points[static_cast<std::size_t>(landmark)];
    EXPECT_EQ(frame.points[2 * point], placed.x()) << "landmark " << landmark;
    EXPECT_EQ(frame.points[2 * point + 1], placed.y()) << "landmark " << landmark;
  }

  const tools::FittedFace not_fitted;  // only the box and the detector's points are drawn
  OverlayFace overlay;
  overlay.model = std::make_shared<const FaceModel>(
      tools::make_synthetic_face_model(tools::SyntheticModelOptions{}));
  overlay.frame = &frame;
  overlay.fit = &not_fitted;
  overlay.detected_points = &face.points;
  draw_fit(picture, overlay);
  int drawn = 0;
  for (const Eigen::Vector2f& point : face.points) {
    const cv::Vec3b colour =
        picture.at<cv::Vec3b>(static_cast<int>(point.y()), static_cast<int>(point.x()));
    drawn += colour[0] + colour[1] + colour[2] > 0 ? 1 : 0;
  }
  EXPECT_EQ(drawn, kLandmarkCount);
}

}  // namespace
}  // namespace facefit::photo
