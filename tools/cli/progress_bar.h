#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace facefit::cli {

// A progress bar on stderr, "label [#####     ] done/total", drawn only when stderr is a terminal
// and the work is long (more than 100 items, or still running after a second), and redrawn at
// most every 100 ms however often draw() is called.
class ProgressBar {
 public:
  ProgressBar(std::string label, std::size_t total);
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { finish(); }

  void draw(std::size_t done);

  // Clears the bar's line so that what follows on stderr starts on a clean line.
  void finish();

 private:
  std::string label_;
  std::size_t total_;
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
};

}  // namespace facefit::cli
