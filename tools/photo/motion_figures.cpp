/*
 * Measures head motion from per-frame rotations, with one rotation angle as the common distance.
 * Jitter is summarised from the sorted angles between neighbouring frames. Lag is found by sliding
 * one track over the other and keeping the shift with the least mean squared angle. The centred
 * average offers a smoothed track that can serve as the lag's reference.
 */
#include "photo/motion_figures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "photo/face_smoother.h"

namespace facefit::photo {
namespace {

constexpr double kDegreesPerRadian = 57.295779513082320876798;

// The value below which `share` of the sorted values lie, interpolated between neighbours.
double quantile(const std::vector<double>& sorted, double share) {
  // Without this return, size() - 1 below would wrap around for an empty list.
  if (sorted.empty()) {
    return 0.0;
  }
  // Five values at share 0.95 give position 3.8, so the result lies 0.8 of the way from the fourth
  // value to the fifth.
  const double position = share * static_cast<double>(sorted.size() - 1);
  const std::size_t below = static_cast<std::size_t>(std::floor(position));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (position - below) * (sorted[above] - sorted[below]);
}

}  // namespace

double rotation_angle_degrees(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b) {
  // The trace of a rotation is 1 + 2 cos(angle). Rounding can push the cosine just past 1 for
  // equal rotations, where acos would return NaN, hence the clamp.
  const double cosine = std::clamp(((a * b.transpose()).trace() - 1.0) / 2.0, -1.0, 1.0);
  return std::acos(cosine) * kDegreesPerRadian;
}

JitterFigures rotation_jitter(const std::vector<RotationSample>& samples) {
  std::vector<double> steps;
  for (std::size_t i = 1; i < samples.size(); ++i) {
    const RotationSample& before = samples[i - 1];
    const RotationSample& after = samples[i];
    // A step across a missed frame or into another track is no frame-to-frame motion, so such
    // pairs are left out.
    if (after.frame == before.frame + 1 && after.track == before.track) {
      steps.push_back(rotation_angle_degrees(after.rotation, before.rotation));
    }
  }
  std::sort(steps.begin(), steps.end());
  JitterFigures figures;
  figures.steps = static_cast<int>(steps.size());
  figures.median_step_degrees = quantile(steps, 0.5);
  figures.p95_step_degrees = quantile(steps, 0.95);
  if (!steps.empty()) {
    const auto over = std::count_if(steps.begin(), steps.end(), [](double s) { return s > 5.0; });
    figures.share_over_5_degrees = static_cast<double>(over) / static_cast<double>(steps.size());
  }
  return figures;
}

double rotation_lag_frames(const std::vector<RotationSample>& reference,
                           const std::vector<RotationSample>& delayed, int max_shift) {
  // Holds one sample per frame, the last one winning if a frame repeats. The pointers refer into
  // `reference`, which outlives the map.
  std::map<int, const RotationSample*> by_frame;
  for (const RotationSample& sample : reference) {
    by_frame[sample.frame] = &sample;
  }
  // Shifts without a matching frame keep an infinite cost, so they lose to any shift that was
  // measured. If none was, the first minimum is shift 0.
  std::vector<double> cost(static_cast<std::size_t>(max_shift) + 1,
                           std::numeric_limits<double>::infinity());
  for (int shift = 0; shift <= max_shift; ++shift) {
    double sum = 0.0;
    int count = 0;
    for (const RotationSample& sample : delayed) {
      const auto match = by_frame.find(sample.frame - shift);
      if (match != by_frame.end() && match->second->track == sample.track) {
        const double angle = rotation_angle_degrees(sample.rotation, match->second->rotation);
        sum += angle * angle;
        ++count;
      }
    }
    if (count > 0) {
      cost[static_cast<std::size_t>(shift)] = sum / count;
    }
  }
  const auto best = std::min_element(cost.begin(), cost.end());
  const int shift = static_cast<int>(best - cost.begin());
  // The parabola needs a finite cost on both sides, so a minimum at either end of the range stays
  // a whole frame.
  if (shift == 0 || shift == max_shift || !std::isfinite(cost[shift - 1]) ||
      !std::isfinite(cost[shift + 1])) {
    return shift;
  }
  const double left = cost[shift - 1], middle = cost[shift], right = cost[shift + 1];
  const double curvature = left - 2.0 * middle + right;
  // Costs 4, 1 and 2 around shift 3 give a curvature of 4 and an offset of 0.25, so the lag is
  // 3.25 frames. Flat costs have no curvature to divide by and keep the whole shift.
  return curvature > 0.0 ? shift + 0.5 * (left - right) / curvature : shift;
}

std::vector<RotationSample> centred_rotation_average(const std::vector<RotationSample>& samples,
                                                     int half_window) {
  std::vector<RotationSample> averaged;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    Eigen::Matrix3d sum = Eigen::Matrix3d::Zero();
    for (std::size_t j = i >= static_cast<std::size_t>(half_window) ? i - half_window : 0;
         j < samples.size() && samples[j].frame <= samples[i].frame + half_window; ++j) {
      // Where frames are missing, stepping back by entries reaches further than the window, so the
      // frame distance is checked as well as the track.
      if (samples[j].track == samples[i].track &&
          std::abs(samples[j].frame - samples[i].frame) <= half_window) {
        sum += samples[j].rotation;
      }
    }
    // A sum of rotations is not itself a rotation. Dividing it by the count first would not change
    // the nearest one.
    averaged.push_back({samples[i].frame, samples[i].track, nearest_rotation(sum)});
  }
  return averaged;
}

}  // namespace facefit::photo
