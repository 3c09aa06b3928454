/*
 * Maps detector names to factories: add() stores a maker, make() runs the one whose name matches,
 * and builtin_detectors() returns a registry already filled. No detector is built, and no model
 * file read, until make() is called.
 */
#include "photo/detector_registry.h"

#include <stdexcept>

#include "photo/dlib_face_detector.h"

namespace facefit::photo {

void DetectorRegistry::add(const std::string& name, Maker make) {
  // Names are not checked for duplicates: make() takes the first match, so a later entry under the
  // same name is listed but never made.
  entries_.push_back({name, std::move(make)});
}

std::unique_ptr<FaceLandmarkDetector> DetectorRegistry::make(const std::string& name,
                                                             const DetectorOptions& options) const {
  for (const Entry& entry : entries_) {
    if (entry.name == name) {
      return entry.make(options);
    }
  }
  std::string known;
  for (const std::string& registered : names()) {
    known += (known.empty() ? "" : ", ") + registered;
  }
  throw std::invalid_argument("no face detector named '" + name + "'; the detectors are " + known);
}

std::vector<std::string> DetectorRegistry::names() const {
  std::vector<std::string> names;
  for (const Entry& entry : entries_) {
    names.push_back(entry.name);
  }
  return names;
}

DetectorRegistry builtin_detectors() {
  DetectorRegistry registry;
  registry.add("dlib", [](const DetectorOptions& options) {
    return std::make_unique<DlibFaceDetector>(options.model_path);
  });
  return registry;
}

}  // namespace facefit::photo
