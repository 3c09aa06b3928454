/*
 * Redraws one stderr line in place from draw() and wipes it in finish(), which does nothing unless
 * a bar is showing.
 */
#include "cli/progress_bar.h"

#include <unistd.h>

#include <cstdio>
#include <utility>

namespace facefit::cli {
namespace {

// Below either bound the work ends before a bar would tell anyone anything.
constexpr std::size_t kLongWorkItems = 100;
constexpr std::chrono::milliseconds kLongWorkTime{1000};
constexpr std::chrono::milliseconds kMinRedrawInterval{100};
constexpr int kBarWidth = 40;

}  // namespace

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)),
      total_(total),
      enabled_(::isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()) {}

void ProgressBar::draw(std::size_t done) {
  const auto now = std::chrono::steady_clock::now();
  // A call with `done` at the total skips the redraw interval, so the full bar is not held back.
  if (!enabled_ || !(total_ > kLongWorkItems || now - start_ > kLongWorkTime) ||
      (drawn_ && now - last_draw_ < kMinRedrawInterval && done < total_)) {
    return;
  }
  // Multiplying first keeps the integer division from losing the fraction: 100 of 400 items give
  // 40 * 100 / 400 = 10 cells.
  const auto filled = static_cast<int>(kBarWidth * done / (total_ == 0 ? 1 : total_));
  std::fprintf(stderr, "\r%s [%-*s] %zu/%zu", label_.c_str(), kBarWidth,
               std::string(static_cast<std::size_t>(filled), '#').c_str(), done, total_);
  std::fflush(stderr);
  drawn_ = true;
  last_draw_ = now;
}

void ProgressBar::finish() {
  if (drawn_) {
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    drawn_ = false;
  }
}

}  // namespace facefit::cli
