#pragma once

#include <functional>
#include <string>
#include <vector>

// Mistakes made when filling the 122 frame points by hand, as they land in a frame: each one
// turned the head by tens of degrees when the fit read it silently.
namespace facefit::testing {

struct LayoutMistake {
  std::string name;
  std::function<void(float* points)> apply;  // on the 244 floats of FitFrame::points
};

const std::vector<LayoutMistake>& layout_mistakes();

}  // namespace facefit::testing
