/*
 * Plots head pose angles against frame numbers as coloured curves on a white canvas. pose_plot
 * first settles the axes (the area, the frame range, then the degree range), because the grid, the
 * track marks and the curves all get their pixels through them. Drawing then runs from back to
 * front: grid, title, track marks, curves and legend, so the curves lie over the grid.
 */
#include "photo/pose_plot.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

namespace facefit::photo {
namespace {

// Maps frames and degrees to pixels. Both ranges must have a width above zero, since `at` divides
// by them.
struct Axes {
  cv::Rect area;
  double first_frame = 0.0;
  double last_frame = 1.0;
  double low_degrees = -45.0;
  double high_degrees = 45.0;

  // Picture rows grow downwards, so degrees are measured from the top. In a 1200 x 500 plot the
  // area is 1120 x 390 at (60, 60); with frames 0..100 and +-45 degrees, frame 50 at 0 degrees
  // lands on (620, 255).
  cv::Point at(double frame, double degrees) const {
    const double x = area.x + (frame - first_frame) / (last_frame - first_frame) * area.width;
    const double y = area.y + (high_degrees - degrees) / (high_degrees - low_degrees) * area.height;
    return {static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y))};
  }
};

using AngleOf = std::function<double(const tools::HeadPose&)>;

struct Curve {
  const char* name;
  cv::Scalar colour;
  AngleOf angle;
};

// Colours are in BGR order: yaw red, pitch green, roll blue. The range, the curves and the legend
// all loop over this table, so a new entry appears in each.
const Curve kCurves[] = {
    {"yaw", cv::Scalar(40, 40, 220), [](const tools::HeadPose& p) { return p.yaw_degrees; }},
    {"pitch", cv::Scalar(40, 160, 40), [](const tools::HeadPose& p) { return p.pitch_degrees; }},
    {"roll", cv::Scalar(220, 110, 30), [](const tools::HeadPose& p) { return p.roll_degrees; }},
};

// The angle range: at least +-30 degrees, widened in steps of 15 to hold every angle.
void fit_range(Axes& axes, const std::vector<PlotFrame>& frames) {
  double largest = 30.0;
  for (const PlotFrame& frame : frames) {
    for (const auto& pose : {frame.raw, frame.smoothed}) {
      if (pose) {
        for (const Curve& curve : kCurves) {
          const double angle = std::abs(curve.angle(*pose));
          // A NaN or infinite angle would spoil the range, so it is passed over; finite ones count
          // as at most 180.
          if (std::isfinite(angle)) {
            largest = std::max(largest, std::min(angle, 180.0));
          }
        }
      }
    }
  }
  // An angle of 47 gives 15 * ceil(3.13) = 60, while exactly 30 stays 30. Whole multiples of 15 on
  // both sides make the grid loop hit 0.0 exactly, which its darker zero line relies on.
  axes.high_degrees = 15.0 * std::ceil(largest / 15.0);
  axes.low_degrees = -axes.high_degrees;
}

void draw_grid(cv::Mat& plot, const Axes& axes) {
  const cv::Scalar grid(225, 225, 225);
  const cv::Scalar text(60, 60, 60);
  for (double degrees = axes.low_degrees; degrees <= axes.high_degrees; degrees += 15.0) {
    const cv::Point left = axes.at(axes.first_frame, degrees);
    cv::line(plot, left, axes.at(axes.last_frame, degrees), degrees == 0.0 ? text : grid, 1);
    cv::putText(plot, std::to_string(static_cast<int>(degrees)), left + cv::Point(-42, 5),
                cv::FONT_HERSHEY_SIMPLEX, 0.45, text, 1, cv::LINE_AA);
  }
  const double span = axes.last_frame - axes.first_frame;
  // The largest power of ten that fits at least twice into the span: 100 frames give steps of 10,
  // 300 give steps of 100. The floor of 1 keeps very short spans on whole frames.
  const double step = std::max(1.0, std::pow(10.0, std::floor(std::log10(span / 2.0))));
  // Starts at the first multiple of the step inside the range: from frame 37 with a step of 10, at
  // 40.
  for (double frame = std::ceil(axes.first_frame / step) * step; frame <= axes.last_frame;
       frame += step) {
    const cv::Point bottom = axes.at(frame, axes.low_degrees);
    cv::line(plot, bottom, axes.at(frame, axes.high_degrees), grid, 1);
    cv::putText(plot, std::to_string(static_cast<int>(frame)), bottom + cv::Point(-10, 18),
                cv::FONT_HERSHEY_SIMPLEX, 0.45, text, 1, cv::LINE_AA);
  }
  cv::rectangle(plot, axes.area, text, 1);
  cv::putText(plot, "frame", cv::Point(axes.area.x + axes.area.width / 2, plot.rows - 8),
              cv::FONT_HERSHEY_SIMPLEX, 0.5, text, 1, cv::LINE_AA);
  cv::putText(plot, "deg", cv::Point(8, axes.area.y - 10), cv::FONT_HERSHEY_SIMPLEX, 0.5, text, 1,
              cv::LINE_AA);
}

// Consecutive fitted frames are joined; a gap or a new track breaks the line.
void draw_curve(cv::Mat& plot, const Axes& axes, const std::vector<PlotFrame>& frames,
                const Curve& curve, bool smoothed, int thickness) {
  const PlotFrame* previous = nullptr;
  for (const PlotFrame& frame : frames) {
    const auto& pose = smoothed ? frame.smoothed : frame.raw;
    if (!pose) {
      previous = nullptr;
      continue;
    }
    // The branches differ in type, so the result is a temporary optional, kept alive by the const
    // reference.
    const auto& previous_pose =
        previous == nullptr ? std::nullopt : (smoothed ? previous->smoothed : previous->raw);
    // The frame numbers are compared as well, so frame 7 listed right after frame 5 is not joined
    // to it. A point that is not joined becomes a dot, which keeps a lone fitted frame visible.
    if (previous_pose && frame.frame == previous->frame + 1 && !frame.new_track) {
      cv::line(plot, axes.at(previous->frame, curve.angle(*previous_pose)),
               axes.at(frame.frame, curve.angle(*pose)), curve.colour, thickness, cv::LINE_AA);
    } else {
      cv::circle(plot, axes.at(frame.frame, curve.angle(*pose)), thickness, curve.colour,
                 cv::FILLED, cv::LINE_AA);
    }
    previous = &frame;
  }
}

void draw_legend(cv::Mat& plot, const Axes& axes, bool any_smoothed) {
  int x = axes.area.x + 10;
  const int y = axes.area.y - 12;
  for (const Curve& curve : kCurves) {
    cv::line(plot, cv::Point(x, y - 4), cv::Point(x + 24, y - 4), curve.colour, 2, cv::LINE_AA);
    cv::putText(plot, curve.name, cv::Point(x + 30, y), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(40, 40, 40), 1, cv::LINE_AA);
    x += 110;
  }
  if (any_smoothed) {
    cv::putText(plot, "thin: per frame, bold: smoothed", cv::Point(x + 10, y),
                cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(40, 40, 40), 1, cv::LINE_AA);
  }
}

}  // namespace

cv::Mat pose_plot(const std::vector<PlotFrame>& frames, const std::string& title, int width,
                  int height) {
  // The margins below take 80 px of the width and 110 of the height, so the smallest plot still
  // has an area of 120 x 40.
  if (width < 200 || height < 150) {
    throw std::invalid_argument("a pose plot needs at least 200 x 150 pixels");
  }
  cv::Mat plot(height, width, CV_8UC3, cv::Scalar(255, 255, 255));
  Axes axes;
  axes.area = cv::Rect(60, 60, width - 80, height - 110);
  if (!frames.empty()) {
    axes.first_frame = frames.front().frame;
    // A single frame still gets a range one frame wide, which keeps `at` from dividing by zero.
    axes.last_frame = std::max(frames.back().frame, frames.front().frame + 1);
  }
  fit_range(axes, frames);
  draw_grid(plot, axes);
  cv::putText(plot, title, cv::Point(60, 24), cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(20, 20, 20),
              1, cv::LINE_AA);
  for (const PlotFrame& frame : frames) {
    if (frame.new_track) {
      const cv::Point top = axes.at(frame.frame, axes.high_degrees);
      // Strokes of 6 px every 12 px make the dashes.
      for (int y = top.y; y < axes.area.y + axes.area.height; y += 12) {
        cv::line(plot, cv::Point(top.x, y), cv::Point(top.x, y + 6), cv::Scalar(150, 150, 150));
      }
    }
  }
  const bool any_smoothed = std::any_of(frames.begin(), frames.end(),
                                        [](const PlotFrame& frame) { return frame.smoothed; });
  // Within each angle the smoothed curve is drawn after the raw one, so it lies on top.
  for (const Curve& curve : kCurves) {
    draw_curve(plot, axes, frames, curve, false, 1);
    if (any_smoothed) {
      draw_curve(plot, axes, frames, curve, true, 2);
    }
  }
  draw_legend(plot, axes, any_smoothed);
  return plot;
}

}  // namespace facefit::photo
