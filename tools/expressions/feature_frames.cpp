#include "expressions/feature_frames.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "synthesis/portable_math.h"

namespace facefit::tools {
namespace {

Eigen::Vector2d frontal(const Eigen::Vector3d& point) {
  return point.head<2>();
}

const Eigen::Vector3d& mapped(const std::map<int, Eigen::Vector3d>& points, int ibug) {
  const auto found = points.find(ibug);
  if (found == points.end()) {
    throw std::invalid_argument("ibug point " + std::to_string(ibug) +
                                " has no vertex, and the expressions are measured from it");
  }
  return found->second;
}

EyeFrame left_eye_frame(const std::map<int, Eigen::Vector3d>& points) {
  EyeFrame eye;
  eye.inner_corner = frontal(mapped(points, 43));
  eye.outer_corner = frontal(mapped(points, 46));
  const Eigen::Vector2d axis = eye.outer_corner - eye.inner_corner;
  eye.width = axis.norm();
  if (!(eye.width > 0.0) || !(axis.x() > 0.0)) {
    throw std::invalid_argument("the left eye's outer corner does not lie beyond its inner one");
  }
  eye.up = Eigen::Vector2d(-axis.y(), axis.x()) / eye.width;
  eye.upper_lid.points = {mapped(points, 43), mapped(points, 44), mapped(points, 45),
                          mapped(points, 46)};
  eye.lower_lid.points = {mapped(points, 43), mapped(points, 48), mapped(points, 47),
                          mapped(points, 46)};
  // Each lid must run from the inner corner to the outer one without turning back, so that a
  // point along the eye lies under or over one point of each lid.
  for (const LidCurve* lid : {&eye.upper_lid, &eye.lower_lid}) {
    double previous = 0.0;
    for (int step = 1; step <= 64; ++step) {
      const double along = eye.position_of(lid->at(step / 64.0)).along;
      if (!(along > previous)) {
        throw std::invalid_argument(
            "the left eye's lid points do not lie in order between its corners");
      }
      previous = along;
    }
  }
  for (int step = 1; step < 64; ++step) {
    const double along = step / 64.0;
    eye.widest_opening =
        std::max(eye.widest_opening, eye.lid_height(true, along) - eye.lid_height(false, along));
  }
  if (!(eye.widest_opening > 0.0)) {
    throw std::invalid_argument("the left eye's upper lid does not lie above its lower lid");
  }
  return eye;
}

BrowFrame left_brow_frame(const std::map<int, Eigen::Vector3d>& points, const EyeFrame& eye) {
  BrowFrame brow;
  brow.inner_x = mapped(points, 23).x();
  brow.outer_x = mapped(points, 27).x();
  if (!(brow.outer_x > brow.inner_x)) {
    throw std::invalid_argument("the left brow's outer end does not lie beyond its inner end");
  }
  std::vector<double> along, heights;
  for (int ibug = 23; ibug <= 27; ++ibug) {
    const double x = mapped(points, ibug).x();
    const double fraction = (x - brow.inner_x) / brow.length();
    if (!along.empty() && !(fraction > along.back())) {
      throw std::invalid_argument("the left brow's points do not run outward");
    }
    along.push_back(fraction);
    heights.push_back(mapped(points, ibug).y());
  }
  brow.height = SmoothProfile(along, heights);
  const Eigen::Vector3d eye_middle = eye.upper_lid.at(0.5);
  brow.lid_gap = brow.position_of(eye_middle).above * -1.0;
  if (!(brow.lid_gap > 0.0)) {
    throw std::invalid_argument("the left brow does not lie above the left eye");
  }
  return brow;
}

LipFrame lip_frame(const std::map<int, Eigen::Vector3d>& points) {
  LipFrame lips;
  lips.corner_x = mapped(points, 55).x();
  if (!(lips.corner_x > 0.0)) {
    throw std::invalid_argument("the left mouth corner does not lie at +x");
  }
  // The left half, from the middle out: the mesh is symmetric.
  const auto profile = [&](std::initializer_list<int> ibug_points) {
    std::vector<double> across, heights;
    for (const int ibug : ibug_points) {
      const double x = std::abs(mapped(points, ibug).x());
      if (!across.empty() && !(x > across.back())) {
        throw std::invalid_argument("the lip points do not run from the middle to the corner");
      }
      across.push_back(x);
      heights.push_back(mapped(points, ibug).y());
    }
    return SmoothProfile(across, heights);
  };
  lips.upper_border_height = profile({52, 53, 54, 55});
  lips.philtrum_x = std::abs(mapped(points, 53).x());  // above 0: the profile runs outward
  lips.lower_border_height = profile({58, 57, 56, 55});
  // Where the lips meet: halfway between the inner lips' two sides (they touch on a closed mouth).
  std::vector<double> across{0.0}, heights{0.5 * (mapped(points, 63).y() + mapped(points, 67).y())};
  const double x = 0.5 * (mapped(points, 64).x() + mapped(points, 66).x());
  if (!(x > 0.0 && x < lips.corner_x)) {
    throw std::invalid_argument("the inner lip points do not lie between the corners");
  }
  across.push_back(x);
  heights.push_back(0.5 * (mapped(points, 64).y() + mapped(points, 66).y()));
  across.push_back(lips.corner_x);
  heights.push_back(mapped(points, 55).y());
  lips.meeting_height = SmoothProfile(across, heights);
  for (int ibug = 49; ibug <= 60; ++ibug) {
    lips.outline[static_cast<std::size_t>(ibug - 49)] = frontal(mapped(points, ibug));
  }
  return lips;
}

bool inside_polygon(const std::array<Eigen::Vector2d, 12>& polygon, const Eigen::Vector2d& p) {
  bool inside = false;
  for (std::size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const Eigen::Vector2d& a = polygon[i];
    const Eigen::Vector2d& b = polygon[j];
    if ((a.y() > p.y()) != (b.y() > p.y()) &&
        p.x() < (b.x() - a.x()) * (p.y() - a.y()) / (b.y() - a.y()) + a.x()) {
      inside = !inside;
    }
  }
  return inside;
}

double distance_to_segment(const Eigen::Vector2d& p, const Eigen::Vector2d& a,
                           const Eigen::Vector2d& b) {
  const Eigen::Vector2d ab = b - a;
  const double t = std::clamp((p - a).dot(ab) / ab.squaredNorm(), 0.0, 1.0);
  return (p - (a + t * ab)).norm();
}

// The face's surface straight in front of (x, y), as the landmark bindings find it.
Eigen::Vector3d surface_in_front(const IbugMesh& mesh, double x, double y) {
  const Eigen::Vector3d target(x, y, 0.0);
  return surface_point_position(mesh.shape,
                                surface_point_in_line_of_sight(mesh.shape, mesh.triangles, target));
}

// The jaw angle that lowers `lower_lip` by `opening`, by bisection: the drop grows with the
// angle over the range searched, a quarter turn.
double angle_for_opening(const Eigen::Vector3d& lower_lip, const Eigen::Vector3d& hinge,
                         double opening) {
  double low = 0.0;
  double high = 0.5 * kPi;
  if (!(lower_lip.y() - turned_with_jaw(lower_lip, hinge, high).y() > opening)) {
    throw std::invalid_argument("the lower lip lies too close to the jaw's hinge to open");
  }
  for (int step = 0; step < 60; ++step) {
    const double middle = 0.5 * (low + high);
    const double drop = lower_lip.y() - turned_with_jaw(lower_lip, hinge, middle).y();
    (drop < opening ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

}  // namespace

Eigen::Vector3d turned_with_jaw(const Eigen::Vector3d& point, const Eigen::Vector3d& hinge,
                                double angle) {
  const SineCosine turn = portable_sin_cos(angle);
  const Eigen::Vector3d offset = point - hinge;
  return hinge + Eigen::Vector3d(offset.x(), offset.y() * turn.cosine - offset.z() * turn.sine,
                                 offset.y() * turn.sine + offset.z() * turn.cosine);
}

Eigen::Vector3d LidCurve::at(double parameter) const {
  // Lagrange weights of the knots 0, 1/3, 2/3, 1: the landmark constructions' weights.
  const double s = 3.0 * parameter;
  const double w0 = -(s - 1.0) * (s - 2.0) * (s - 3.0) / 6.0;
  const double w1 = s * (s - 2.0) * (s - 3.0) / 2.0;
  const double w2 = -s * (s - 1.0) * (s - 3.0) / 2.0;
  const double w3 = s * (s - 1.0) * (s - 2.0) / 6.0;
  return w0 * points[0] + w1 * points[1] + w2 * points[2] + w3 * points[3];
}

EyePosition EyeFrame::position_of(const Eigen::Vector3d& point) const {
  const Eigen::Vector2d offset = frontal(point) - inner_corner;
  const Eigen::Vector2d axis = outer_corner - inner_corner;
  return {offset.dot(axis) / axis.squaredNorm(), offset.dot(up)};
}

double EyeFrame::lid_parameter(bool upper, double along) const {
  const LidCurve& lid = upper ? upper_lid : lower_lid;
  double low = 0.0;
  double high = 1.0;
  // The lid's along grows with its parameter (checked when the frame was measured).
  for (int step = 0; step < 50; ++step) {
    const double middle = 0.5 * (low + high);
    (position_of(lid.at(middle)).along < along ? low : high) = middle;
  }
  return 0.5 * (low + high);
}

double EyeFrame::lid_height(bool upper, double along) const {
  const LidCurve& lid = upper ? upper_lid : lower_lid;
  return position_of(lid.at(lid_parameter(upper, along))).height;
}

BrowPosition BrowFrame::position_of(const Eigen::Vector3d& point) const {
  const double along = (point.x() - inner_x) / length();
  return {along, point.y() - height(along)};
}

double LipFrame::distance_outside(const Eigen::Vector3d& point) const {
  const Eigen::Vector2d p = frontal(point);
  if (inside_polygon(outline, p)) {
    return 0.0;
  }
  double distance = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < outline.size(); ++i) {
    distance = std::min(distance, distance_to_segment(p, outline[i], outline[(i + 1) % 12]));
  }
  return distance;
}

double LipFrame::across_lip(const Eigen::Vector3d& point, bool upper) const {
  // Toward the corners the lips thin to nothing; a floor of a tenth of the corner distance keeps
  // the coordinate finite there.
  const double across = std::abs(point.x());
  const double meeting = meeting_height(across);
  const double border = upper ? upper_border_height(across) : lower_border_height(across);
  const double thickness = std::max(std::abs(border - meeting), 0.1 * corner_x);
  return (upper ? point.y() - meeting : meeting - point.y()) / thickness;
}

FeatureFrames measure_feature_frames(const IbugMesh& mesh) {
  FeatureFrames frames;
  frames.shape = mesh.shape;
  for (const auto& [ibug, vertex] : mesh.ibug_vertices) {
    frames.points[ibug] = ibug_point_position(mesh, ibug);
  }
  frames.left_eye = left_eye_frame(frames.points);
  frames.left_brow = left_brow_frame(frames.points, frames.left_eye);
  frames.lips = lip_frame(frames.points);
  frames.eye_corner_distance = (mapped(frames.points, 46) - mapped(frames.points, 37)).norm();

  const MouthSlit slit = find_mouth_slit(mesh.shape, mesh.triangles, mesh.ibug_vertices.at(63),
                                         mesh.ibug_vertices.at(67));
  const double mouth_height = mapped(frames.points, 55).y();
  const double nose_base_height = mapped(frames.points, 34).y();
  frames.lower_face =
      lower_face_weight(mesh.shape, mesh.triangles, slit, nose_base_height, mouth_height);
  // An opening jaw turns about the joint in front of the ear and slides forward at once; the two
  // together turn the lower face about an axis further back and lower, behind the head a little
  // below the mouth, so the chin drops mostly down with the lower lip (on the SFM 25 mm down and
  // 16 mm back when the jaw lowers the lower lip 32 mm) instead of swinging back.
  frames.jaw_hinge = {0.0, mouth_height - 0.07 * frames.eye_corner_distance,
                      mapped(frames.points, 46).z() - 0.95 * frames.eye_corner_distance};
  const Eigen::Vector3d& corner = mapped(frames.points, 55);
  const Eigen::Vector3d wing = 1.5 * mapped(frames.points, 36) - 0.5 * mapped(frames.points, 34);
  const Eigen::Vector3d chin = 0.5 * (mapped(frames.points, 58) + mapped(frames.points, 9));
  frames.left_nose_wing = surface_in_front(mesh, wing.x(), wing.y());
  // The cheek is placed by the mesh's own eye corners, the vertices the mapping gives ibug 37 and
  // 46: a detector's corners lie some millimetres inside them, and where the cheek is does not
  // depend on where a detector marks the eyes.
  const double canthi =
      (frames.vertex(mesh.ibug_vertices.at(46)) - frames.vertex(mesh.ibug_vertices.at(37))).norm();
  frames.left_cheek =
      surface_in_front(mesh, corner.x() + 0.38 * canthi, corner.y() + 0.05 * canthi);
  frames.chin_boss = surface_in_front(mesh, chin.x(), chin.y());
  frames.jaw_opening_angle = angle_for_opening(mapped(frames.points, 67), frames.jaw_hinge,
                                               kFullJawOpeningMm - kUpperLipPartingMm);
  return frames;
}

}  // namespace facefit::tools
