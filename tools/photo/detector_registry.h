#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "photo/face_landmark_detector.h"
#include "photo/landmark_predictor.h"

// The face detectors a front end can choose by name. A new detector is a class of its own
// (face_landmark_detector.h) and one line in builtin_detectors().
namespace facefit::photo {

struct DetectorOptions {
  // The detector's own model file, for one that reads one (dlib's shape predictor).
  std::string model_path = kDefaultShapePredictorPath;
};

class DetectorRegistry {
 public:
  using Maker = std::function<std::unique_ptr<FaceLandmarkDetector>(const DetectorOptions&)>;

  void add(const std::string& name, Maker make);

  // Throws std::invalid_argument naming the registered detectors when `name` is none of them,
  // and whatever the detector throws when it cannot be made (std::runtime_error naming its file).
  std::unique_ptr<FaceLandmarkDetector> make(const std::string& name,
                                             const DetectorOptions& options) const;

  // In the order they were added.
  std::vector<std::string> names() const;

 private:
  struct Entry {
    std::string name;
    Maker make;
  };
  std::vector<Entry> entries_;
};

// The detectors of this build: "dlib" (dlib_face_detector.h), the first and the default.
DetectorRegistry builtin_detectors();

constexpr const char* kDefaultDetector = "dlib";

}  // namespace facefit::photo
