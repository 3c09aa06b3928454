#include "synthesis/face_surface.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "synthesis/face_features.h"
#include "synthesis/face_shape_kernels.h"
#include "synthesis/portable_math.h"

namespace facefit::tools {
namespace {

using namespace face_features;

// tan(65 degrees): a stereographic radius of 1 / kStereographicReach ... 1 maps the edge
// midpoints of the parameter square to 130 degrees from the front.
constexpr double kStereographicReach = 2.1445069205095586;
// The grid lines are spread as s / (c - (c - 1)|s|): 1/c of the plain spacing at the centre of
// the face and c times it at the edge, so eyes, nose and mouth get about three times the
// resolution of the back of the jaw.
constexpr double kCentreSpread = 4.0;

// The jaw narrows toward the chin (to 72% of the head width at the bottom) and the lower face is
// pushed forward by up to 3 cm, so the chin sits about 3.4 cm behind the nose tip.
constexpr double kJawTaper = 0.28;
constexpr double kChinForward = 3.0;

// The relief and the face-local shapes fade out between n_z = 0.35 (about 70 degrees from the
// front) and n_z = 0 (the frontal outline).
constexpr double kFrontWeightStart = 0.35;

double spread(double s) {
  return s / (kCentreSpread - (kCentreSpread - 1.0) * std::abs(s));
}
double unspread(double h) {
  return kCentreSpread * h / (1.0 + (kCentreSpread - 1.0) * std::abs(h));
}

double jaw_taper(double n_y) {
  const double below = std::max(0.0, -n_y);
  return 1.0 - kJawTaper * below * below;
}

SurfaceParameter parameter_from_stereographic(double p, double q) {
  return {unspread(p / kStereographicReach), unspread(q / kStereographicReach)};
}

// The nose ridge's height above the ellipsoid along the midline: low at the bridge, rising to the
// tip, then falling steeply to the base.
double nose_profile(double y) {
  constexpr double kBridgeHeight = 0.35;
  constexpr double kTipHeight = 2.3;
  if (y > kNoseBridgeTopY) {
    return kBridgeHeight * (1.0 - smoothstep(kNoseBridgeTopY, kNoseBridgeTopY + 1.2, y));
  }
  if (y >= kNoseTipY) {
    const double down = (kNoseBridgeTopY - y) / (kNoseBridgeTopY - kNoseTipY);
    return kBridgeHeight + (kTipHeight - kBridgeHeight) * (0.4 * down + 0.6 * down * down);
  }
  return kTipHeight * (1.0 - smoothstep(kNoseTipY, kNoseTipY - 1.0, y));
}

double nose_ridge(double x, double y) {
  const double down = std::clamp((kNoseBridgeTopY - y) / (kNoseBridgeTopY - kNoseTipY), 0.0, 1.0);
  const double half_width = 0.9 + 0.7 * down;
  const double across = x / half_width;
  if (std::abs(across) >= 1.0) {
    return 0.0;
  }
  const double falloff = 1.0 - across * across;
  return nose_profile(y) * falloff * falloff;
}

// Height of the facial relief above the ellipsoid at frontal (x, y), cm.
double facial_relief(double x, double y) {
  double height = nose_ridge(x, y);
  height += 0.9 * mirrored_bump(x, y, {1.25, -3.1, 0.9, 0.7});          // nostril wings
  height -= 0.9 * mirrored_bump(x, y, {kEyeCentreX, 1.1, 2.3, 1.7});    // eye sockets
  height += 0.55 * mirrored_bump(x, y, {kEyeCentreX, 1.0, 1.5, 0.75});  // eyeballs
  height += 0.45 * mirrored_bump(x, y, {3.0, 2.6, 3.0, 1.1});           // brow ridge
  height += 0.3 * bump(x, y, {0.0, 2.4, 1.5, 1.0});                     // between the brows
  height += 0.5 * mirrored_bump(x, y, {4.3, -1.4, 2.2, 1.8});           // cheekbones
  height += 0.55 * bump(x, y, {0.0, -5.55, 2.7, 0.75});                 // upper lip
  height += 0.5 * bump(x, y, {0.0, -6.75, 2.4, 0.75});                  // lower lip
  height -= 0.25 * bump(x, y, {0.0, kMouthLineY, 2.6, 0.25});           // mouth line
  height += 0.7 * bump(x, y, {0.0, -9.0, 2.6, 1.6});                    // chin
  return height;
}

double edge_coordinate(std::int32_t index, std::int32_t count) {
  return -1.0 + 2.0 * static_cast<double>(index) / static_cast<double>(count - 1);
}

// Rows of the grid are spread over t with a piecewise-constant density: dense across the eyes
// and the lips, where the lids and the inner lips lie a few millimetres apart and the blink and
// jaw shapes change sharply between them, medium over the rest of the face, sparse around the
// sides and back of the head. Bands are given by their frontal height y, cm, with a density
// relative to the sparse rest.
struct RowBand {
  double bottom_y;
  double top_y;
  double density;
};
constexpr RowBand kRowBands[] = {
    {-10.5, 3.5, 2.0},                             // the face
    {kEyeCentreY - 0.7, kEyeCentreY + 0.8, 6.0},   // the eyes
    {kMouthLineY - 0.6, kMouthLineY + 0.6, 12.0},  // the lips
};
constexpr double kRowsPerColumn = 1.5;

double midline_t(double y) {
  return frontal_parameter(0.0, y).t;
}

// Density of rows at t: the densest band that contains it.
double row_density(double t) {
  double density = 1.0;
  for (const RowBand& band : kRowBands) {
    if (t >= midline_t(band.bottom_y) && t < midline_t(band.top_y)) {
      density = std::max(density, band.density);
    }
  }
  return density;
}

// t of each row: equal steps of the cumulative density, which is piecewise linear between the
// band edges, so it is inverted exactly piece by piece.
std::vector<double> row_heights(std::int32_t rows) {
  std::vector<double> edges = {-1.0, 1.0};
  for (const RowBand& band : kRowBands) {
    edges.push_back(midline_t(band.bottom_y));
    edges.push_back(midline_t(band.top_y));
  }
  std::sort(edges.begin(), edges.end());
  std::vector<double> cumulative = {0.0};
  for (std::size_t k = 0; k + 1 < edges.size(); ++k) {
    const double middle = 0.5 * (edges[k] + edges[k + 1]);
    cumulative.push_back(cumulative.back() + row_density(middle) * (edges[k + 1] - edges[k]));
  }
  std::vector<double> heights;
  std::size_t piece = 0;
  for (std::int32_t row = 0; row < rows; ++row) {
    const double mass = cumulative.back() * (edge_coordinate(row, rows) + 1.0) / 2.0;
    while (piece + 2 < cumulative.size() && mass > cumulative[piece + 1]) {
      ++piece;
    }
    const double fraction =
        (mass - cumulative[piece]) / (cumulative[piece + 1] - cumulative[piece]);
    heights.push_back(edges[piece] + fraction * (edges[piece + 1] - edges[piece]));
  }
  heights.front() = -1.0;
  heights.back() = 1.0;
  return heights;
}

double cross(double ax, double ay, double bx, double by) {
  return ax * by - ay * bx;
}

}  // namespace

SurfaceSample sample_surface(SurfaceParameter parameter) {
  const double p = kStereographicReach * spread(parameter.s);
  const double q = kStereographicReach * spread(parameter.t);
  const double denominator = 1.0 + p * p + q * q;
  const double n_x = 2.0 * p / denominator;
  const double n_y = 2.0 * q / denominator;
  const double n_z = (1.0 - p * p - q * q) / denominator;
  const double below = std::max(0.0, -n_y);
  SurfaceSample sample;
  sample.base = {kHeadHalfWidth * jaw_taper(n_y) * n_x, kHeadHalfHeight * n_y,
                 kHeadHalfDepth * n_z + kChinForward * below * below};
  sample.front_weight = smoothstep(0.0, kFrontWeightStart, n_z);
  sample.position = sample.base;
  sample.position.z() += sample.front_weight * facial_relief(sample.base.x(), sample.base.y());
  return sample;
}

SurfaceParameter frontal_parameter(double x, double y) {
  const double n_y = y / kHeadHalfHeight;
  const double n_x = x / (kHeadHalfWidth * jaw_taper(n_y));
  const double remaining = 1.0 - n_x * n_x - n_y * n_y;
  if (!(remaining > 0.0)) {
    throw std::logic_error("frontal point (" + std::to_string(x) + ", " + std::to_string(y) +
                           ") lies outside the face");
  }
  const double n_z = std::sqrt(remaining);
  return parameter_from_stereographic(n_x / (1.0 + n_z), n_y / (1.0 + n_z));
}

SurfaceParameter meridian_parameter(double direction_degrees, double angle_from_front_degrees) {
  // A direction at angle a from the front has stereographic radius tan(a / 2).
  const SineCosine half_angle = portable_sin_cos(degrees_to_radians(angle_from_front_degrees / 2));
  const double radius = half_angle.sine / half_angle.cosine;
  const SineCosine direction = portable_sin_cos(degrees_to_radians(direction_degrees));
  return parameter_from_stereographic(radius * direction.cosine, radius * direction.sine);
}

SurfaceParameter latitude_parameter(double latitude_degrees, double azimuth_degrees) {
  const SineCosine latitude = portable_sin_cos(degrees_to_radians(latitude_degrees));
  const SineCosine azimuth = portable_sin_cos(degrees_to_radians(azimuth_degrees));
  const double n_x = azimuth.sine * latitude.cosine;
  const double n_y = latitude.sine;
  const double n_z = azimuth.cosine * latitude.cosine;
  return parameter_from_stereographic(n_x / (1.0 + n_z), n_y / (1.0 + n_z));
}

SurfaceGrid::SurfaceGrid(std::int32_t vertex_count) {
  // Rows matter more than columns: the lids and lips are lines across the face.
  const auto rows = std::max<std::int32_t>(
      2, static_cast<std::int32_t>(
             std::lround(std::sqrt(kRowsPerColumn * static_cast<double>(vertex_count)))));
  const std::int32_t shortest = vertex_count / rows;
  const std::int32_t longer_rows = vertex_count % rows;
  if (shortest < 2) {
    throw std::invalid_argument("a surface grid needs at least 2 vertices per row");
  }
  row_heights_ = row_heights(rows);
  parameters_.reserve(static_cast<std::size_t>(vertex_count));
  for (std::int32_t row = 0; row < rows; ++row) {
    add_row(row_heights_[row], shortest + (row < longer_rows ? 1 : 0));
  }
  row_first_vertex_.push_back(vertex_count);
  for (std::int32_t row = 0; row + 1 < rows; ++row) {
    strip_first_triangle_.push_back(static_cast<std::int32_t>(triangles_.size()));
    triangulate_strip(row);
  }
  strip_first_triangle_.push_back(static_cast<std::int32_t>(triangles_.size()));
}

void SurfaceGrid::add_row(double t, std::int32_t length) {
  row_first_vertex_.push_back(static_cast<std::int32_t>(parameters_.size()));
  for (std::int32_t column = 0; column < length; ++column) {
    parameters_.push_back({edge_coordinate(column, length), t});
  }
}

void SurfaceGrid::triangulate_strip(std::int32_t lower_row) {
  const std::int32_t lower = row_first_vertex_[lower_row];
  const std::int32_t upper = row_first_vertex_[lower_row + 1];
  const std::int32_t lower_length = upper - lower;
  const std::int32_t upper_length = row_first_vertex_[lower_row + 2] - upper;
  std::int32_t i = 0;
  std::int32_t j = 0;
  while (i < lower_length - 1 || j < upper_length - 1) {
    const bool advance_lower =
        j == upper_length - 1 ||
        (i < lower_length - 1 && parameters_[lower + i + 1].s <= parameters_[upper + j + 1].s);
    if (advance_lower) {
      triangles_.push_back({lower + i, lower + i + 1, upper + j});
      ++i;
    } else {
      triangles_.push_back({lower + i, upper + j + 1, upper + j});
      ++j;
    }
  }
}

SurfacePoint SurfaceGrid::locate(SurfaceParameter parameter) const {
  const auto strips = static_cast<std::int32_t>(strip_first_triangle_.size()) - 1;
  const auto above = std::upper_bound(row_heights_.begin(), row_heights_.end(), parameter.t) -
                     row_heights_.begin();
  const auto strip = std::clamp(static_cast<std::int32_t>(above) - 1, 0, strips - 1);
  // The containing triangle is the one whose smallest barycentric weight is largest (>= 0 inside).
  double best_smallest = -1.0;
  SurfacePoint best{};
  for (std::int32_t k = strip_first_triangle_[strip]; k < strip_first_triangle_[strip + 1]; ++k) {
    const Triangle& triangle = triangles_[k];
    const SurfaceParameter a = parameters_[triangle[0]];
    const SurfaceParameter b = parameters_[triangle[1]];
    const SurfaceParameter c = parameters_[triangle[2]];
    const double area = cross(b.s - a.s, b.t - a.t, c.s - a.s, c.t - a.t);
    const double weight_b =
        cross(parameter.s - a.s, parameter.t - a.t, c.s - a.s, c.t - a.t) / area;
    const double weight_c =
        cross(b.s - a.s, b.t - a.t, parameter.s - a.s, parameter.t - a.t) / area;
    const double weight_a = 1.0 - weight_b - weight_c;
    const double smallest = std::min({weight_a, weight_b, weight_c});
    if (smallest > best_smallest) {
      best_smallest = smallest;
      best = {static_cast<float>(std::max(0.0, weight_a)),
              static_cast<float>(std::max(0.0, weight_b)), triangle[0], triangle[1], triangle[2]};
    }
  }
  if (best_smallest < -1e-9) {
    throw std::logic_error("surface parameter outside the grid");
  }
  // Rounding to float may push u + v above 1; the third weight must stay non-negative.
  while ((1.0 - static_cast<double>(best.u)) - static_cast<double>(best.v) < 0.0) {
    if (best.v > 0.0f) {
      best.v = std::nextafter(best.v, 0.0f);
    } else {
      best.u = std::nextafter(best.u, 0.0f);
    }
  }
  return best;
}

}  // namespace facefit::tools
