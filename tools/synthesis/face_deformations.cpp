#include "synthesis/face_deformations.h"

#include <algorithm>
#include <cassert>
#include <cmath>

#include "synthesis/face_features.h"
#include "synthesis/face_shape_kernels.h"
#include "synthesis/seeded_random.h"

namespace facefit::tools {
namespace {

using namespace face_features;

constexpr int kBumpsPerMode = 3;
constexpr double kWidestModeRadius = 7.5;
constexpr double kNarrowestModeRadius = 3.0;

struct ShapeBump {
  Eigen::Vector3d centre;
  Eigen::Vector3d displacement;
  double radius;
};

// Largest displacement of a mode at one standard deviation, in cm: 0.8 cm for the first mode,
// falling to 0.05 cm for the last, so that a face drawn with all 100 coefficients at unit
// variance differs from the mean by about a centimetre, as adult faces do.
double mode_peak(int mode) {
  return 0.8 / (1.0 + 0.15 * mode);
}

double mode_radius(int mode) {
  return kWidestModeRadius -
         (kWidestModeRadius - kNarrowestModeRadius) * mode / (kSyntheticIdentityCount - 1);
}

Eigen::Vector3d random_unit_vector(SeededRandom& random) {
  for (;;) {
    // One draw per statement: the order in which function arguments are evaluated is left open
    // by the language, and the model must come out the same from every compiler.
    const double x = random.uniform(-1, 1);
    const double y = random.uniform(-1, 1);
    const double z = random.uniform(-1, 1);
    const Eigen::Vector3d candidate(x, y, z);
    const double length_squared = candidate.x() * candidate.x() + candidate.y() * candidate.y() +
                                  candidate.z() * candidate.z();
    // Inside the unit ball but not too close to its centre, so the direction is well defined.
    if (length_squared > 0.04 && length_squared <= 1.0) {
      return candidate / std::sqrt(length_squared);
    }
  }
}

std::vector<ShapeBump> random_mode(int mode, SeededRandom& random) {
  std::vector<ShapeBump> bumps(kBumpsPerMode);
  for (ShapeBump& shape : bumps) {
    // Centres over the face, the sides and the jaw, not the far edge of the mesh.
    const SurfaceParameter centre{random.uniform(-0.75, 0.75), random.uniform(-0.75, 0.75)};
    shape.centre = sample_surface(centre).position;
    const double magnitude = random.uniform(0.4, 1.0);
    const double sign = random.uniform() < 0.5 ? -1.0 : 1.0;
    const double amplitude = magnitude * sign;
    shape.displacement = amplitude * random_unit_vector(random);
    shape.radius = mode_radius(mode);
  }
  return bumps;
}

Eigen::Vector3d mode_displacement(const std::vector<ShapeBump>& bumps,
                                  const Eigen::Vector3d& position) {
  Eigen::Vector3d displacement = Eigen::Vector3d::Zero();
  for (const ShapeBump& shape : bumps) {
    const Eigen::Vector3d offset = (position - shape.centre) / shape.radius;
    const double q = offset.x() * offset.x() + offset.y() * offset.y() + offset.z() * offset.z();
    if (q < 1.0) {
      const double falloff = 1.0 - q;
      displacement += falloff * falloff * falloff * shape.displacement;
    }
  }
  return displacement;
}

// Scales the mode so that its largest displacement at the bump centres, where the peak of a sum of
// a few broad bumps lies, is the mode's standard deviation.
void normalise_mode(int mode, std::vector<ShapeBump>& bumps) {
  double peak = 0.0;
  for (const ShapeBump& shape : bumps) {
    const Eigen::Vector3d at_centre = mode_displacement(bumps, shape.centre);
    peak = std::max(peak, std::sqrt(at_centre.x() * at_centre.x() + at_centre.y() * at_centre.y() +
                                    at_centre.z() * at_centre.z()));
  }
  for (ShapeBump& shape : bumps) {
    shape.displacement *= mode_peak(mode) / peak;
  }
}

enum class ShapeKind {
  local,            // a bump region moved by a fixed displacement
  lids_close,       // the upper lid slides down onto the lower lid
  upper_lid_raise,  // the upper lid and the skin above it move up
  lower_lid_raise,  // the lower lid and the skin below it move up
  jaw_rotation,     // the lower face turns about the jaw hinge; peak.x is the angle in radians
  jaw_shift,        // the lower face moves by peak
  pucker,           // the lips narrow (peak.x per cm from the midline) and push forward (peak.z)
  lips_apart,       // upper lip up and lower lip down by peak.y, and forward by peak.z
  eyes_look,        // both eyeballs move by peak (the same direction for both)
};

// Which side of the face a shape acts on. One-sided shapes are given for the +x side (the
// subject's left); the right-side shape mirrors the region and the x displacement.
enum class Side { right, left, both, centre };

struct ExpressionShape {
  ShapeKind kind;
  Side side;
  FaceRegion region;
  Eigen::Vector3d peak;
};

constexpr FaceRegion kNoRegion{0.0, 0.0, 1.0, 1.0};
constexpr FaceRegion kPupil{kEyeCentreX, kEyeCentreY, 0.9, 0.55};
constexpr FaceRegion kMouthCorner{kMouthCornerX, kMouthLineY, 1.9, 1.5};

// The jaw hinge sits in front of the ears, 1 cm below the centre of the head and 1.5 cm behind it.
constexpr double kJawHingeY = -1.0;
constexpr double kJawHingeZ = -1.5;

// The expression shapes in SyntheticExpression order.
std::vector<ExpressionShape> expression_shapes() {
  using K = ShapeKind;
  using S = Side;
  return {
      {K::lids_close, S::right, kNoRegion, {0, 0, 0}},
      {K::lids_close, S::left, kNoRegion, {0, 0, 0}},
      {K::upper_lid_raise, S::right, kNoRegion, {0, 0.5, 0}},
      {K::upper_lid_raise, S::left, kNoRegion, {0, 0.5, 0}},
      {K::lower_lid_raise, S::right, kNoRegion, {0, 0.4, 0.05}},
      {K::lower_lid_raise, S::left, kNoRegion, {0, 0.4, 0.05}},
      {K::local, S::right, {kBrowCentreX, 2.7, 2.6, 1.4}, {-0.15, -0.7, 0.1}},
      {K::local, S::left, {kBrowCentreX, 2.7, 2.6, 1.4}, {-0.15, -0.7, 0.1}},
      {K::local, S::both, {2.0, 2.8, 1.8, 1.4}, {0, 0.8, 0}},
      {K::local, S::right, {4.6, 2.8, 2.0, 1.5}, {0, 0.8, 0}},
      {K::local, S::left, {4.6, 2.8, 2.0, 1.5}, {0, 0.8, 0}},
      {K::jaw_rotation, S::centre, kNoRegion, {0.12, 0, 0}},
      {K::jaw_shift, S::centre, kNoRegion, {0, 0, 0.8}},
      {K::jaw_shift, S::right, kNoRegion, {0.8, 0, 0}},
      {K::jaw_shift, S::left, kNoRegion, {0.8, 0, 0}},
      {K::local, S::right, kMouthCorner, {0.55, 0.65, -0.3}},
      {K::local, S::left, kMouthCorner, {0.55, 0.65, -0.3}},
      {K::local, S::right, kMouthCorner, {0.1, -0.6, 0}},
      {K::local, S::left, kMouthCorner, {0.1, -0.6, 0}},
      {K::local, S::right, {2.6, kMouthLineY, 1.6, 1.4}, {0.2, 0, -0.6}},
      {K::local, S::left, {2.6, kMouthLineY, 1.6, 1.4}, {0.2, 0, -0.6}},
      {K::local, S::right, {2.6, -6.2, 2.0, 1.6}, {0.6, -0.3, -0.1}},
      {K::local, S::left, {2.6, -6.2, 2.0, 1.6}, {0.6, -0.3, -0.1}},
      {K::pucker, S::centre, {0, kMouthLineY, 3.2, 1.7}, {0.25, 0, 0.8}},
      {K::lips_apart, S::centre, {0, kMouthLineY, 3.0, 1.6}, {0, 0.3, 0.6}},
      {K::local, S::right, {0, kMouthLineY, 3.2, 1.8}, {0.7, 0, 0}},
      {K::local, S::left, {0, kMouthLineY, 3.2, 1.8}, {0.7, 0, 0}},
      {K::local, S::centre, {0, -5.6, 2.6, 0.8}, {0, -0.25, -0.55}},
      {K::local, S::centre, {0, -6.6, 2.4, 0.8}, {0, 0.25, -0.55}},
      {K::local, S::centre, {0, -5.5, 2.6, 1.0}, {0, 0.45, 0.2}},
      {K::local, S::centre, {0, -7.6, 2.8, 2.2}, {0, 0.6, 0.3}},
      {K::local, S::right, {1.4, kMouthLineY, 1.6, 0.9}, {-0.15, 0, -0.5}},
      {K::local, S::left, {1.4, kMouthLineY, 1.6, 0.9}, {-0.15, 0, -0.5}},
      {K::local, S::right, {1.1, -5.5, 1.5, 1.1}, {0, 0.6, 0.1}},
      {K::local, S::left, {1.1, -5.5, 1.5, 1.1}, {0, 0.6, 0.1}},
      {K::local, S::right, {1.1, -6.7, 1.5, 1.1}, {0, -0.6, 0.05}},
      {K::local, S::left, {1.1, -6.7, 1.5, 1.1}, {0, -0.6, 0.05}},
      {K::local, S::both, {4.0, -4.5, 2.5, 2.2}, {0.7, 0, 0.4}},
      {K::local, S::right, {4.0, -1.5, 2.0, 1.3}, {0, 0.5, 0.15}},
      {K::local, S::left, {4.0, -1.5, 2.0, 1.3}, {0, 0.5, 0.15}},
      {K::local, S::right, {1.3, -2.8, 1.2, 1.4}, {0.1, 0.5, 0}},
      {K::local, S::left, {1.3, -2.8, 1.2, 1.4}, {0.1, 0.5, 0}},
      {K::eyes_look, S::right, kPupil, {0.45, 0, 0}},
      {K::eyes_look, S::left, kPupil, {0.45, 0, 0}},
      {K::eyes_look, S::centre, kPupil, {0, 0.25, 0}},
      {K::eyes_look, S::centre, kPupil, {0, -0.25, 0}},
      {K::lips_apart, S::centre, {0, kMouthLineY, 3.0, 1.5}, {0, 0.35, 0}},
      {K::local, S::both, {1.3, -3.1, 0.9, 0.8}, {0.4, 0, 0.1}},
  };
}

double side_sign(Side side) {
  return side == Side::right ? -1.0 : 1.0;
}

Eigen::Vector3d mirror_x(const Eigen::Vector3d& vector, double sign) {
  return {sign * vector.x(), vector.y(), vector.z()};
}

FaceRegion mirror_region(FaceRegion region, double sign) {
  region.centre_x *= sign;
  return region;
}

// Position of (x, y) relative to one eye: the lid coordinate xi in [-1, 1] between the corners
// and the height above the eye's centre line, with the lid heights at that xi.
struct EyeCoordinates {
  double xi;
  double height;
  double upper;  // height of the upper lid, > 0
  double lower;  // height of the lower lid, < 0
};

EyeCoordinates eye_coordinates(const Eigen::Vector3d& position, double side) {
  const double xi = (position.x() - side * kEyeCentreX) / kEyeHalfWidth;
  return {xi, position.y() - kEyeCentreY, upper_lid_y(xi) - kEyeCentreY,
          lower_lid_y(xi) - kEyeCentreY};
}

// The upper lid moves down by the lid opening, so at 1 it lies on the lower lid: full weight on
// and above the upper lid (fading out toward the brow), none on and below the lower lid, linear
// in between. The opening shrinks to 0 at the corners, which stay where they are.
Eigen::Vector3d lids_close(const Eigen::Vector3d& position, double side) {
  const EyeCoordinates eye = eye_coordinates(position, side);
  if (std::abs(eye.xi) >= 1.0 || eye.height <= eye.lower) {
    return Eigen::Vector3d::Zero();
  }
  const double opening = eye.upper - eye.lower;
  const double weight = eye.height <= eye.upper
                            ? (eye.height - eye.lower) / opening
                            : 1.0 - smoothstep(eye.upper, eye.upper + 1.3, eye.height);
  return {0.0, -opening * weight, 0.0};
}

Eigen::Vector3d upper_lid_raise(const Eigen::Vector3d& position, double side,
                                const Eigen::Vector3d& peak) {
  const EyeCoordinates eye = eye_coordinates(position, side);
  if (std::abs(eye.xi) >= 1.0 || eye.height <= eye.lower) {
    return Eigen::Vector3d::Zero();
  }
  const double weight = eye.height <= eye.upper
                            ? (eye.height - eye.lower) / (eye.upper - eye.lower)
                            : 1.0 - smoothstep(eye.upper, eye.upper + 1.3, eye.height);
  return (1.0 - eye.xi * eye.xi) * weight * peak;
}

Eigen::Vector3d lower_lid_raise(const Eigen::Vector3d& position, double side,
                                const Eigen::Vector3d& peak) {
  const EyeCoordinates eye = eye_coordinates(position, side);
  if (std::abs(eye.xi) >= 1.0 || eye.height >= eye.upper) {
    return Eigen::Vector3d::Zero();
  }
  const double weight = eye.height >= eye.lower
                            ? (eye.upper - eye.height) / (eye.upper - eye.lower)
                            : 1.0 - smoothstep(eye.lower, eye.lower - 1.2, eye.height);
  return (1.0 - eye.xi * eye.xi) * weight * peak;
}

// 1 below the mouth line, 0 above it. Between the lips the change is sharp (it happens within
// the 1.6 mm between the inner lips), toward the cheeks it spreads over 2.6 cm.
double lower_face_weight(const Eigen::Vector3d& position) {
  const double spread = 0.1 + 1.2 * smoothstep(2.0, 5.0, std::abs(position.x()));
  return smoothstep(kMouthLineY + spread, kMouthLineY - spread, position.y());
}

// Small rotation about the x axis through the hinge: the chin goes down and back.
Eigen::Vector3d jaw_rotation(const Eigen::Vector3d& position, double angle) {
  const double weight = angle * lower_face_weight(position);
  return {0.0, -weight * (position.z() - kJawHingeZ), weight * (position.y() - kJawHingeY)};
}

Eigen::Vector3d pucker(const Eigen::Vector3d& position, const ExpressionShape& shape) {
  const double weight = bump(position.x(), position.y(), shape.region);
  return weight * Eigen::Vector3d(-shape.peak.x() * position.x(), 0.0, shape.peak.z());
}

Eigen::Vector3d lips_apart(const Eigen::Vector3d& position, const ExpressionShape& shape) {
  const double weight = bump(position.x(), position.y(), shape.region);
  const double opening = 1.0 - 2.0 * lower_face_weight(position);  // +1 above, -1 below
  return weight * Eigen::Vector3d(0.0, shape.peak.y() * opening, shape.peak.z());
}

Eigen::Vector3d local_shape(const Eigen::Vector3d& position, const ExpressionShape& shape,
                            double sign) {
  return bump(position.x(), position.y(), mirror_region(shape.region, sign)) *
         mirror_x(shape.peak, sign);
}

Eigen::Vector3d one_sided_displacement(const ExpressionShape& shape,
                                       const Eigen::Vector3d& position, double sign) {
  switch (shape.kind) {
    case ShapeKind::local:
      return local_shape(position, shape, sign);
    case ShapeKind::lids_close:
      return lids_close(position, sign);
    case ShapeKind::upper_lid_raise:
      return upper_lid_raise(position, sign, shape.peak);
    case ShapeKind::lower_lid_raise:
      return lower_lid_raise(position, sign, shape.peak);
    case ShapeKind::jaw_rotation:
      return jaw_rotation(position, shape.peak.x());
    case ShapeKind::jaw_shift:
      return lower_face_weight(position) * mirror_x(shape.peak, sign);
    case ShapeKind::pucker:
      return pucker(position, shape);
    case ShapeKind::lips_apart:
      return lips_apart(position, shape);
    case ShapeKind::eyes_look:
      return mirrored_bump(position.x(), position.y(), shape.region) * mirror_x(shape.peak, sign);
  }
  return Eigen::Vector3d::Zero();
}

Eigen::Vector3d expression_displacement(const ExpressionShape& shape, const SurfaceSample& sample) {
  if (sample.front_weight == 0.0) {
    return Eigen::Vector3d::Zero();
  }
  Eigen::Vector3d displacement =
      shape.side == Side::both
          ? Eigen::Vector3d(one_sided_displacement(shape, sample.position, -1.0) +
                            one_sided_displacement(shape, sample.position, 1.0))
          : one_sided_displacement(shape, sample.position, side_sign(shape.side));
  return sample.front_weight * displacement;
}

void store_displacement(Eigen::MatrixXf& basis, Eigen::Index column, std::size_t vertex,
                        const Eigen::Vector3d& displacement) {
  const auto row = static_cast<Eigen::Index>(3 * vertex);
  for (int axis = 0; axis < 3; ++axis) {
    basis(row + axis, column) = static_cast<float>(displacement[axis]);
  }
}

}  // namespace

Eigen::MatrixXf make_identity_basis(const std::vector<SurfaceSample>& samples, std::uint32_t seed) {
  SeededRandom random(seed);
  Eigen::MatrixXf basis(static_cast<Eigen::Index>(3 * samples.size()), kSyntheticIdentityCount);
  for (int mode = 0; mode < kSyntheticIdentityCount; ++mode) {
    std::vector<ShapeBump> bumps = random_mode(mode, random);
    normalise_mode(mode, bumps);
    for (std::size_t vertex = 0; vertex < samples.size(); ++vertex) {
      store_displacement(basis, mode, vertex, mode_displacement(bumps, samples[vertex].position));
    }
  }
  return basis;
}

Eigen::MatrixXf make_expression_basis(const std::vector<SurfaceSample>& samples) {
  const std::vector<ExpressionShape> shapes = expression_shapes();
  assert(shapes.size() == kSyntheticExpressionCount);
  Eigen::MatrixXf basis(static_cast<Eigen::Index>(3 * samples.size()), kSyntheticExpressionCount);
  for (int expression = 0; expression < kSyntheticExpressionCount; ++expression) {
    for (std::size_t vertex = 0; vertex < samples.size(); ++vertex) {
      store_displacement(basis, expression, vertex,
                         expression_displacement(shapes[expression], samples[vertex]));
    }
  }
  return basis;
}

}  // namespace facefit::tools
