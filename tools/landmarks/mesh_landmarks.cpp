/*
 * Binds face landmarks to a triangle mesh as barycentric surface points, so a place found on one
 * shape can be evaluated on another with the same vertex order. The inner landmarks are bound from
 * single ibug points or weighted sums of them, the sums being dropped onto the surface from the
 * front. Each contour landmark instead gets a list of candidates: its jaw fraction becomes a
 * height, a horizontal plane at that height cuts the triangles, and the cuts are sampled and
 * sorted by depth. No state is kept between calls. Geometry is computed in double, while the
 * stored weights are float.
 */
#include "landmarks/mesh_landmarks.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace facefit::tools {
namespace {

// Share of a band's half width, measured from the midline, in which candidates are dropped. With a
// half width of 70, points less than 21 out from the midline are left out.
constexpr double kMiddleOfFaceFraction = 0.3;
// A face mesh's triangles are a few candidate spacings across; one that takes more steps than
// this (or a length that is not finite) is a damaged mesh, not a face.
constexpr double kMaxStepsPerCut = 10000.0;

// The shape packs x, y, z per vertex, so vertex 5 starts at element 15. The index is widened
// before the multiplication.
Eigen::Vector3d vertex(const Eigen::VectorXf& shape, int index) {
  return shape.segment<3>(3 * static_cast<Eigen::Index>(index)).cast<double>();
}

// Reads the mapping alone and ignores moved_ibug_points, so heights and spacings built on it stay
// put when a calibration moves points.
int mapped_vertex(const IbugMesh& mesh, int point) {
  const auto found = mesh.ibug_vertices.find(point);
  if (found == mesh.ibug_vertices.end()) {
    throw std::invalid_argument("ibug point " + std::to_string(point) +
                                " has no vertex in the landmark mapping");
  }
  return found->second;
}

// Barycentric (u, v) of p in triangle (a, b, c): p = u a + v b + (1 - u - v) c.
Eigen::Vector2d barycentric(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                            const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const Eigen::Vector3d e0 = a - c;
  const Eigen::Vector3d e1 = b - c;
  const Eigen::Vector3d d = p - c;
  const double a00 = e0.dot(e0);
  const double a01 = e0.dot(e1);
  const double a11 = e1.dot(e1);
  const double b0 = e0.dot(d);
  const double b1 = e1.dot(d);
  const double det = a00 * a11 - a01 * a01;
  // A triangle without area has no unique weights, so its first corner stands in. The negated test
  // also catches a determinant that is not a number.
  if (!(std::abs(det) > 0.0)) {
    return {1.0, 0.0};
  }
  return {(a11 * b0 - a01 * b1) / det, (a00 * b1 - a01 * b0) / det};
}

// Nearest point of triangle (a, b, c) to p (the region tests of Ericson, Real-Time Collision
// Detection, 5.1.5).
Eigen::Vector3d nearest_on_triangle(const Eigen::Vector3d& p, const Eigen::Vector3d& a,
                                    const Eigen::Vector3d& b, const Eigen::Vector3d& c) {
  const Eigen::Vector3d ab = b - a;
  const Eigen::Vector3d ac = c - a;
  const Eigen::Vector3d ap = p - a;
  const double d1 = ab.dot(ap);
  const double d2 = ac.dot(ap);
  // The dot products place p against the corners and edges in turn. Corner regions are tested
  // before the edges they bound, so each later test can rely on the earlier ones having failed.
  if (d1 <= 0.0 && d2 <= 0.0)
    return a;
  const Eigen::Vector3d bp = p - b;
  const double d3 = ab.dot(bp);
  const double d4 = ac.dot(bp);
  if (d3 >= 0.0 && d4 <= d3)
    return b;
  // vc, vb and va are the unnormalised weights of c, b and a. One that is not positive means p
  // projects on or beyond the opposite edge, and the answer is then clamped to that edge.
  const double vc = d1 * d4 - d3 * d2;
  if (vc <= 0.0 && d1 >= 0.0 && d3 <= 0.0)
    return a + ab * (d1 / (d1 - d3));
  const Eigen::Vector3d cp = p - c;
  const double d5 = ab.dot(cp);
  const double d6 = ac.dot(cp);
  if (d6 >= 0.0 && d5 <= d6)
    return c;
  const double vb = d5 * d2 - d1 * d6;
  if (vb <= 0.0 && d2 >= 0.0 && d6 <= 0.0)
    return a + ac * (d2 / (d2 - d6));
  const double va = d3 * d6 - d5 * d4;
  if (va <= 0.0 && (d4 - d3) >= 0.0 && (d5 - d6) >= 0.0) {
    return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
  }
  // p projects inside the triangle here, so dividing the three weights by their sum gives the foot
  // of the perpendicular.
  const double denominator = 1.0 / (va + vb + vc);
  return a + ab * (vb * denominator) + ac * (vc * denominator);
}

SurfacePoint point_in_triangle(const Eigen::VectorXf& shape, const Triangle& triangle,
                               const Eigen::Vector3d& p) {
  const Eigen::Vector2d uv = barycentric(p, vertex(shape, triangle[0]), vertex(shape, triangle[1]),
                                         vertex(shape, triangle[2]));
  return {static_cast<float>(uv.x()), static_cast<float>(uv.y()), triangle[0], triangle[1],
          triangle[2]};
}

// Multiplying x by this makes outward positive on either side, so the band code needs no separate
// case for left and right.
double side_sign(OutlineSide side) {
  return side == OutlineSide::right ? -1.0 : 1.0;
}

// Carries the position beside its binding so that filtering by x and sorting by z need not
// evaluate the binding again.
struct BandPoint {
  Eigen::Vector3d position;
  SurfacePoint surface;
};

// Where the plane y = height cuts each triangle: a segment between two edge points.
std::vector<std::pair<BandPoint, BandPoint>> plane_cuts(const IbugMesh& mesh, double height) {
  std::vector<std::pair<BandPoint, BandPoint>> cuts;
  for (const Triangle& triangle : mesh.triangles) {
    std::vector<Eigen::Vector3d> crossings;
    for (int edge = 0; edge < 3; ++edge) {
      const Eigen::Vector3d p = vertex(mesh.shape, triangle[edge]);
      const Eigen::Vector3d q = vertex(mesh.shape, triangle[(edge + 1) % 3]);
      const double dp = p.y() - height;
      const double dq = q.y() - height;
      // A vertex exactly at the height counts as above it, so a cut through a vertex is not
      // counted inconsistently and dp - dq cannot be zero here. With height 10, p.y = 12 and q.y =
      // 4, the fraction is 2 / 8 = 0.25, which lands on y = 10.
      if ((dp < 0.0) != (dq < 0.0)) {
        crossings.push_back(p + (q - p) * (dp / (dp - dq)));
      }
    }
    // Going round three corners the side changes either twice or not at all, so a triangle lying
    // wholly in the plane adds no cut.
    if (crossings.size() == 2) {
      cuts.push_back({{crossings[0], point_in_triangle(mesh.shape, triangle, crossings[0])},
                      {crossings[1], point_in_triangle(mesh.shape, triangle, crossings[1])}});
    }
  }
  return cuts;
}

}  // namespace

Eigen::Vector3d surface_point_position(const Eigen::VectorXf& shape, const SurfacePoint& point) {
  const double u = point.u;
  const double v = point.v;
  return u * vertex(shape, point.i0) + v * vertex(shape, point.i1) +
         (1.0 - u - v) * vertex(shape, point.i2);
}

SurfacePoint nearest_surface_point(const Eigen::VectorXf& shape,
                                   const std::vector<Triangle>& triangles,
                                   const Eigen::Vector3d& target) {
  double best_distance = std::numeric_limits<double>::infinity();
  // Returned unchanged when there are no triangles: a binding to vertex 0. On equal distances the
  // earlier triangle wins.
  SurfacePoint best{1.0f, 0.0f, 0, 0, 0};
  for (const Triangle& triangle : triangles) {
    const Eigen::Vector3d nearest = nearest_on_triangle(
        target, vertex(shape, triangle[0]), vertex(shape, triangle[1]), vertex(shape, triangle[2]));
    const double distance = (nearest - target).squaredNorm();
    if (distance < best_distance) {
      best_distance = distance;
      best = point_in_triangle(shape, triangle, nearest);
    }
  }
  return best;
}

SurfacePoint ibug_surface_point(const IbugMesh& mesh, int point) {
  // A calibrated position takes precedence over the mapping, and everything built on this function
  // follows it.
  const auto moved = mesh.moved_ibug_points.find(point);
  if (moved != mesh.moved_ibug_points.end()) {
    return moved->second;
  }
  const int index = mapped_vertex(mesh, point);
  // A plain vertex is written as a triangle with one index three times. The weights sum to one, so
  // evaluating it returns that vertex on any shape.
  return {1.0f, 0.0f, index, index, index};
}

Eigen::Vector3d ibug_point_position(const IbugMesh& mesh, int point) {
  return surface_point_position(mesh.shape, ibug_surface_point(mesh, point));
}

Eigen::Vector3d construction_position(const IbugMesh& mesh,
                                      const LandmarkConstruction& construction) {
  // The weights are applied as given, without normalising. The sum generally lies off the surface,
  // so it still has to be put onto the mesh before it can be bound.
  Eigen::Vector3d sum = Eigen::Vector3d::Zero();
  for (const IbugTerm& term : construction.terms) {
    sum += term.weight * ibug_point_position(mesh, term.point);
  }
  return sum;
}

SurfacePoint surface_point_in_line_of_sight(const Eigen::VectorXf& shape,
                                            const std::vector<Triangle>& triangles,
                                            const Eigen::Vector3d& target) {
  // Larger z is nearer the viewer. Where two layers cover the same (x, y) at z = 5 and z = 40, the
  // one at 40 is kept.
  double best_z = -std::numeric_limits<double>::infinity();
  std::optional<SurfacePoint> best;
  for (const Triangle& triangle : triangles) {
    const Eigen::Vector3d a = vertex(shape, triangle[0]);
    const Eigen::Vector3d b = vertex(shape, triangle[1]);
    const Eigen::Vector3d c = vertex(shape, triangle[2]);
    // Barycentric coordinates of the target's (x, y) in the triangle's frontal projection.
    const double det = (b.y() - c.y()) * (a.x() - c.x()) + (c.x() - b.x()) * (a.y() - c.y());
    // A triangle seen edge-on has no area in the frontal projection and would divide by zero.
    if (!(std::abs(det) > 0.0))
      continue;
    const double u =
        ((b.y() - c.y()) * (target.x() - c.x()) + (c.x() - b.x()) * (target.y() - c.y())) / det;
    const double v =
        ((c.y() - a.y()) * (target.x() - c.x()) + (a.x() - c.x()) * (target.y() - c.y())) / det;
    // Points on an edge count as inside, so a target on the border between two triangles is not
    // lost by both.
    if (u < 0.0 || v < 0.0 || u + v > 1.0)
      continue;
    const double z = u * a.z() + v * b.z() + (1.0 - u - v) * c.z();
    if (z > best_z) {
      best_z = z;
      best = SurfacePoint{static_cast<float>(u), static_cast<float>(v), triangle[0], triangle[1],
                          triangle[2]};
    }
  }
  // The target's own z matters only in this fallback, taken when no triangle covers its (x, y).
  return best ? *best : nearest_surface_point(shape, triangles, target);
}

// Turns a fraction of the frontal outline's length, 0 at the eye corners' height and 1 at the
// chin, into a y. Measuring along the curve rather than down it spaces bands by outline length,
// also where the jaw runs nearly flat.
double outline_band_height(const IbugMesh& mesh, OutlineSide side, double fraction) {
  const std::vector<int>& outline =
      side == OutlineSide::right ? mesh.right_outline : mesh.left_outline;
  // Both sides must be present even though one is walked, because the path ends midway between the
  // last vertices of the two.
  if (outline.size() < 2 || mesh.right_outline.empty() || mesh.left_outline.empty()) {
    throw std::invalid_argument("an outline side with fewer than two vertices");
  }
  const double top = 0.5 * (vertex(mesh.shape, mapped_vertex(mesh, 37)).y() +
                            vertex(mesh.shape, mapped_vertex(mesh, 46)).y());
  const auto frontal = [&](int index) {
    const Eigen::Vector3d p = vertex(mesh.shape, index);
    return Eigen::Vector2d(p.x(), p.y());
  };
  // The frontal outline: from where the outline vertices pass the eye corners' height, down
  // through them, to the chin.
  std::vector<Eigen::Vector2d> path;
  for (std::size_t k = 0; k + 1 < outline.size(); ++k) {
    const Eigen::Vector2d p = frontal(outline[k]);
    const Eigen::Vector2d q = frontal(outline[k + 1]);
    // Starts the path once, at the first downward crossing, by interpolating on that segment: with
    // top 30, p.y = 40 and q.y = 20 it begins halfway, at 30. Earlier vertices are skipped, later
    // ones are all kept even if the outline rises again.
    if (path.empty() && p.y() >= top && q.y() < top) {
      path.push_back(p + (q - p) * ((p.y() - top) / (p.y() - q.y())));
    }
    if (!path.empty())
      path.push_back(q);
  }
  if (path.empty()) {
    throw std::invalid_argument("no outline vertex lies below the eye corners");
  }
  // A shared end point makes fraction 1 give the same height on both sides.
  path.push_back(0.5 * (frontal(mesh.right_outline.back()) + frontal(mesh.left_outline.back())));
  double length = 0.0;
  for (std::size_t k = 1; k < path.size(); ++k)
    length += (path[k] - path[k - 1]).norm();
  // For steps of 10 and 30, fraction 0.5 leaves 20 to walk: the first step uses up 10, and the
  // height is taken a third of the way along the second.
  double remaining = std::clamp(fraction, 0.0, 1.0) * length;
  for (std::size_t k = 1; k < path.size(); ++k) {
    const double step = (path[k] - path[k - 1]).norm();
    if (remaining <= step && step > 0.0) {
      return path[k - 1].y() + (path[k].y() - path[k - 1].y()) * (remaining / step);
    }
    remaining -= step;
  }
  // Reached when rounding leaves a small remainder after the last step, or when the path has no
  // length.
  return path.back().y();
}

double default_band_spacing(const IbugMesh& mesh) {
  const double top = 0.5 * (vertex(mesh.shape, mapped_vertex(mesh, 37)).y() +
                            vertex(mesh.shape, mapped_vertex(mesh, 46)).y());
  // Uses the mapped chin vertex, not the outline's end, so the spacing is the same for every band
  // of a mesh.
  const double chin = vertex(mesh.shape, mapped_vertex(mesh, kIbugChinPoint)).y();
  return std::abs(top - chin) * kBandSpacingPerFaceHeight;
}

ContourCandidates outline_band(const IbugMesh& mesh, OutlineSide side, double fraction,
                               double spacing) {
  // Zero, a negative value or one that is not a number asks for the default spacing. The second
  // test then rejects a default that came out as zero.
  if (!(spacing > 0.0)) {
    spacing = default_band_spacing(mesh);
  }
  if (!(spacing > 0.0)) {
    throw std::invalid_argument("the eye corners and the chin are at the same height");
  }
  const double sign = side_sign(side);
  const auto cuts = plane_cuts(mesh, outline_band_height(mesh, side, fraction));
  // The widest reach of the cuts on this side. It needs a pass of its own, since the inner limit
  // must be known before any point is filtered.
  double half_width = 0.0;
  for (const auto& cut : cuts) {
    half_width =
        std::max({half_width, sign * cut.first.position.x(), sign * cut.second.position.x()});
  }
  const double inner_limit = kMiddleOfFaceFraction * half_width;
  std::vector<BandPoint> points;
  for (const auto& [a, b] : cuts) {
    const double length = (b.position - a.position).norm();
    // Rounding up keeps neighbours at most one spacing apart: a cut 2.5 long at spacing 1 gets 3
    // steps, so 4 points about 0.83 apart.
    const double wanted_steps = std::ceil(length / spacing);
    // Has to come before the conversion to int, which is undefined for values out of range.
    // Written negated so that a length that is not a number fails too.
    if (!(wanted_steps <= kMaxStepsPerCut)) {
      throw DamagedMesh("outline band " + std::to_string(fraction) + " crosses a triangle " +
                        std::to_string(length) + " units long, too long for candidates " +
                        std::to_string(spacing) + " apart");
    }
    // A cut of no length would otherwise give zero steps and divide by zero below.
    const int steps = std::max(1, static_cast<int>(wanted_steps));
    // Both ends of every cut, so the band reaches the mesh's own border; an end shared with the
    // neighbouring cut appears twice, which the contour rule does not mind (ties keep the first).
    for (int step = 0; step <= steps; ++step) {
      const double t = static_cast<double>(step) / steps;
      const Eigen::Vector3d position = a.position + t * (b.position - a.position);
      if (sign * position.x() < inner_limit) {
        continue;
      }
      // Both ends are bound to the same triangle, so their weights can be interpolated linearly
      // and stay consistent with the interpolated position.
      const float u = static_cast<float>(a.surface.u + t * (b.surface.u - a.surface.u));
      const float v = static_cast<float>(a.surface.v + t * (b.surface.v - a.surface.v));
      points.push_back({position, {u, v, a.surface.i0, a.surface.i1, a.surface.i2}});
    }
  }
  // The band's height lies among the outline vertices' heights, so only a mesh whose triangles
  // miss its own vertices has nothing there.
  if (points.empty()) {
    throw DamagedMesh("the mesh has no surface at the height of outline band " +
                      std::to_string(fraction));
  }
  // Back of the mesh first, where the outline lies when this side turns toward the camera.
  std::stable_sort(points.begin(), points.end(), [](const BandPoint& p, const BandPoint& q) {
    // The sort is stable, so points of equal depth keep the order of the mesh's triangles and the
    // result is repeatable.
    return p.position.z() < q.position.z();
  });
  ContourCandidates candidates;
  for (const BandPoint& point : points) {
    candidates.push_back(point.surface);
  }
  return candidates;
}

std::vector<SurfacePoint> ibug_fixed_bindings(const IbugMesh& mesh) {
  std::vector<SurfacePoint> bindings;
  const auto& constructions = ibug68_constructions();
  // Bindings are appended in landmark order, so entry k belongs to landmark kInnerLandmarks.first
  // + k.
  for (int landmark = kInnerLandmarks.first; landmark <= kInnerLandmarks.last; ++landmark) {
    const LandmarkConstruction& construction = constructions[landmark];
    if (construction.kind == ConstructionKind::ibug_point) {
      // Bound directly, without a line-of-sight search, which could pick another layer of the
      // surface in front of the point.
      bindings.push_back(ibug_surface_point(mesh, construction.terms.front().point));
    } else {
      // Searches the whole mesh, so the frontmost surface at the constructed (x, y) wins,
      // whichever feature it belongs to.
      bindings.push_back(surface_point_in_line_of_sight(mesh.shape, mesh.triangles,
                                                        construction_position(mesh, construction)));
    }
  }
  return bindings;
}

std::vector<ContourCandidates> ibug_outline_candidates(const IbugMesh& mesh, double spacing) {
  std::vector<ContourCandidates> lists;
  const auto& constructions = ibug68_constructions();
  for (int landmark = kContourLandmarks.first; landmark <= kContourLandmarks.last; ++landmark) {
    const LandmarkConstruction& construction = constructions[landmark];
    // The lists follow landmark order as well. The spacing is passed on untouched, so a value that
    // is not positive selects the default for every band.
    lists.push_back(outline_band(mesh, construction.side, construction.outline_fraction, spacing));
  }
  return lists;
}

}  // namespace facefit::tools
