/*
 * Checks an EPnP pose solver against synthetic scenes whose pose is known in advance. Seeded
 * random model points go through project(), which turns them into float pixels under a chosen
 * pose; solve() hands both arrays to estimate_pose, and the returned matrix is compared with the
 * pose that made the pixels. Calls that must be refused are judged by snapshots of the solver
 * taken before and after. An access class reaches single internal steps, so that depth sign,
 * candidate choice and point alignment can be tested on hand-made values.
 */
#include "pose/epnp_solver.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Geometry>

namespace facefit {

// Drives single steps of the solver that the public call cannot reach on demand.
class EpnpSolverTestAccess {
 public:
  // Only these two members are written. On a fresh solver the correspondence count stays 0, so a
  // step run after this has just the two values to go by.
  static void set_candidate(EpnpSolver& solver, const Eigen::Matrix<double, 4, 3>& control_points,
                            const std::vector<double>& camera_points) {
    solver.camera_control_points = control_points;
    solver.camera_points = camera_points;
  }
  static void fix_depth_sign(EpnpSolver& solver) { solver.fix_depth_sign(); }
  static const Eigen::Matrix<double, 4, 3>& camera_control_points(const EpnpSolver& solver) {
    return solver.camera_control_points;
  }
  static int choose_candidate(const std::array<double, 3>& errors) {
    return EpnpSolver::choose_candidate(errors);
  }
  // The rotation align_point_sets finds between the given model-space and camera points.
  static Eigen::Matrix3d aligned_rotation(const std::vector<double>& world_points,
                                          const std::vector<double>& camera_points) {
    // Fills in by hand what intake would have stored. The count comes from the packed triples, so
    // 36 doubles give 12 points, and camera_points must hold as many. If the alignment yields
    // nothing, value() throws and the test fails.
    EpnpSolver solver;
    solver.world_points = world_points;
    solver.camera_points = camera_points;
    solver.correspondence_count = static_cast<std::int32_t>(world_points.size() / 3);
    return solver.align_point_sets().value().rotation;
  }
};

namespace {

// The order is fx, fy, cx, cy, as project() indexes them. A camera point 0.06 m to the right at
// 0.6 m depth lands at u = 320 + 800 · 0.06 / 0.6 = 400.
constexpr std::array<float, 4> kIntrinsics = {800.0f, 800.0f, 320.0f, 240.0f};
constexpr double kObjectSize = 0.15;  // metres, edge of the cube the points are drawn from

// Exact data carries only the float rounding of the pixels (about 3e-5 px at u ≈ 400).
constexpr double kRotationTolerance = 2e-6;
constexpr double kTranslationTolerance = 2e-6;  // metres, at 0.4 to 1 m

struct PoseCase {
  const char* name;
  double yaw_degrees;
  double pitch_degrees;
  double roll_degrees;
  Eigen::Vector3d translation;
};

const PoseCase kPoses[] = {
    {"frontal", 0.0, 0.0, 0.0, {0.0, 0.0, 0.6}},
    {"yaw35", 35.0, 8.0, -4.0, {0.04, -0.03, 0.5}},
    {"yaw-60", -60.0, -12.0, 10.0, {-0.08, 0.05, 1.0}},
    {"yaw50_tilted", 50.0, -25.0, 20.0, {0.02, 0.06, 0.4}},
    {"far_offcentre", -20.0, 15.0, 175.0, {0.15, -0.1, 0.9}},
};

// R = Rz(roll) · Ry(yaw) · Rx(pitch), so pitch acts on the model point first and roll last. The
// products do not commute: another order would be another pose.
Eigen::Matrix3d rotation_from(const PoseCase& pose) {
  constexpr double kRadians = M_PI / 180.0;
  return (Eigen::AngleAxisd(pose.roll_degrees * kRadians, Eigen::Vector3d::UnitZ()) *
          Eigen::AngleAxisd(pose.yaw_degrees * kRadians, Eigen::Vector3d::UnitY()) *
          Eigen::AngleAxisd(pose.pitch_degrees * kRadians, Eigen::Vector3d::UnitX()))
      .toRotationMatrix();
}

// Model points and their pinhole projections under a known pose, as the solver's float inputs.
struct Scene {
  // Packed x, y, z triples; image_points holds u, v pairs in the same point order, so point i
  // starts at 3i here and at 2i there.
  std::vector<float> model_points;
  std::vector<float> image_points;
  Eigen::Matrix3d rotation;
  Eigen::Vector3d translation;
};

// The projection is computed in double from the model points already rounded to float, so without
// noise the rounding of the pixels is the only error the solver sees. With noise_pixels at 0 the
// generator is not drawn from and the seed has no effect.
Scene project(std::vector<float> model_points, const PoseCase& pose, double noise_pixels = 0.0,
              std::uint32_t noise_seed = 0) {
  Scene scene{std::move(model_points), {}, rotation_from(pose), pose.translation};
  std::mt19937 generator(noise_seed);
  // Unit normal draws are scaled afterwards by noise_pixels, so one seed gives the same error
  // pattern at every noise level, only larger or smaller.
  std::normal_distribution<double> noise(0.0, 1.0);
  // The count and the coordinates below are read from scene, because the parameter has been moved
  // from.
  const std::size_t n = scene.model_points.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    const Eigen::Vector3d model_point(scene.model_points[3 * i], scene.model_points[3 * i + 1],
                                      scene.model_points[3 * i + 2]);
    const Eigen::Vector3d camera_point = scene.rotation * model_point + scene.translation;
    double u = kIntrinsics[2] + kIntrinsics[0] * camera_point.x() / camera_point.z();
    double v = kIntrinsics[3] + kIntrinsics[1] * camera_point.y() / camera_point.z();
    if (noise_pixels > 0.0) {
      u += noise_pixels * noise(generator);
      v += noise_pixels * noise(generator);
    }
    scene.image_points.push_back(static_cast<float>(u));
    scene.image_points.push_back(static_cast<float>(v));
  }
  return scene;
}

// n points in general position inside a cube of kObjectSize centred on the model origin.
std::vector<float> random_object(int n, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> coordinate(-kObjectSize / 2, kObjectSize / 2);
  std::vector<float> points;
  for (int i = 0; i < 3 * n; ++i) {
    points.push_back(static_cast<float>(coordinate(generator)));
  }
  return points;
}

std::optional<PoseMatrix> solve(EpnpSolver& solver, const Scene& scene) {
  return solver.estimate_pose(scene.model_points.data(), scene.image_points.data(),
                              kIntrinsics.data(),
                              static_cast<std::int32_t>(scene.model_points.size() / 3));
}

// R · R_truthᵀ is the rotation left over between the two; it is the identity when they agree, and
// its angle is a single error figure that does not depend on the axis.
double rotation_error_degrees(const PoseMatrix& pose, const Eigen::Matrix3d& truth) {
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>().cast<double>();
  return Eigen::AngleAxisd(rotation * truth.transpose()).angle() * 180.0 / M_PI;
}

void expect_pose_near(const PoseMatrix& pose, const Scene& scene, const std::string& label) {
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>().cast<double>();
  const Eigen::Vector3d translation = pose.topRightCorner<3, 1>().cast<double>();
  EXPECT_LT((rotation - scene.rotation).cwiseAbs().maxCoeff(), kRotationTolerance) << label;
  EXPECT_LT((translation - scene.translation).cwiseAbs().maxCoeff(), kTranslationTolerance)
      << label;
  EXPECT_EQ(pose.row(3), Eigen::RowVector4f(0, 0, 0, 1)) << label;
}

// Everything the solver keeps between calls.
struct SolverState {
  // The members are copies, so a snapshot keeps its values while the solver goes on to be used.
  std::array<double, 4> intrinsics;
  std::int32_t count;
  std::vector<double> world_points, image_points, alphas, camera_points;

  explicit SolverState(const EpnpSolver& solver)
      : intrinsics(solver.stored_intrinsics()),
        count(solver.stored_correspondence_count()),
        world_points(solver.stored_world_points()),
        image_points(solver.stored_image_points()),
        alphas(solver.stored_alphas()),
        camera_points(solver.stored_camera_points()) {}

  // Compares without tolerance: a refused call must leave the very same numbers, not close ones. A
  // NaN that got into the state would also make it unequal, since NaN equals nothing.
  bool operator==(const SolverState& other) const {
    return intrinsics == other.intrinsics && count == other.count &&
           world_points == other.world_points && image_points == other.image_points &&
           alphas == other.alphas && camera_points == other.camera_points;
  }
};

TEST(EpnpSolverTest, RecoversExactPoseToFloatPrecision) {
  // Six points is a small set and 80 a large one. The seed depends on n alone, so all five poses
  // see the same object, and a new solver for each case keeps earlier results out.
  for (const int n : {6, 80}) {
    for (const PoseCase& pose : kPoses) {
      const Scene scene = project(random_object(n, 7 + n), pose);
      EpnpSolver solver;
      expect_pose_near(solve(solver, scene).value(), scene,
                       std::string(pose.name) + " n=" + std::to_string(n));
    }
  }
}

TEST(EpnpSolverTest, FourPointsGiveAPose) {
  // With four points M is 8 x 12, so MᵀM has an exactly four-dimensional null space and which
  // basis of it the decomposition returns depends on rounding; how close the scale approximations
  // then get differs between platforms (3e-3 in R on x86-64, 9e-2 on arm64 for this set). What
  // holds everywhere is a proper rotation with the object in front of the camera.
  const Scene scene = project(random_object(4, 3), kPoses[1]);
  EpnpSolver solver;
  const PoseMatrix pose = solve(solver, scene).value();
  const Eigen::Matrix3d rotation = pose.topLeftCorner<3, 3>().cast<double>();
  EXPECT_LT((rotation * rotation.transpose() - Eigen::Matrix3d::Identity()).norm(), 1e-6);
  EXPECT_NEAR(rotation.determinant(), 1.0, 1e-6);
  // Wide enough for the 9e-2 quoted above, yet it still rejects a solution that is turned well
  // away from the true pose.
  EXPECT_LT((rotation - scene.rotation).cwiseAbs().maxCoeff(), 0.2);
  EXPECT_GT(pose(2, 3), 0.0f);
  EXPECT_EQ(solver.stored_correspondence_count(), 4);
}

TEST(EpnpSolverTest, ResultIsColumnMajorRotationThenTranslation) {
  const Scene scene = project(random_object(12, 5), kPoses[2]);
  EpnpSolver solver;
  const PoseMatrix pose = solve(solver, scene).value();
  const float* m = pose.data();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      // Element (r, c) sits at 4c + r: R(1, 2) is m[9], and the translation fills m[12] to m[14].
      EXPECT_NEAR(m[4 * c + r], scene.rotation(r, c), kRotationTolerance) << r << "," << c;
    }
    EXPECT_NEAR(m[12 + r], scene.translation(r), kTranslationTolerance) << "t" << r;
    // Here r counts columns: m[3], m[7] and m[11] are the bottom entries under the rotation.
    EXPECT_EQ(m[4 * r + 3], 0.0f) << "last row, column " << r;
  }
  EXPECT_EQ(m[15], 1.0f);
}

TEST(EpnpSolverTest, IntakeReplacesEarlierCorrespondences) {
  EpnpSolver solver;
  EXPECT_EQ(solver.stored_correspondence_count(), 0);
  EXPECT_TRUE(solver.stored_world_points().empty());
  // A larger set goes in first, so that any of its 80 points left behind would show in the sizes
  // and values checked after the call with six.
  solve(solver, project(random_object(80, 1), kPoses[0]));

  const Scene scene = project(random_object(6, 2), kPoses[3]);
  // Each value is exactly representable in float, so widening to double keeps it and the
  // comparison below can be exact. The pixels were made with kIntrinsics, which does no harm
  // because only the stored input is checked, not the pose.
  const std::array<float, 4> other_intrinsics = {700.5f, 710.25f, 300.0f, 250.0f};
  solver.estimate_pose(scene.model_points.data(), scene.image_points.data(),
                       other_intrinsics.data(), 6);

  EXPECT_EQ(solver.stored_intrinsics(), (std::array<double, 4>{700.5, 710.25, 300.0, 250.0}));
  EXPECT_EQ(solver.stored_correspondence_count(), 6);
  EXPECT_EQ(solver.stored_world_points(),
            std::vector<double>(scene.model_points.begin(), scene.model_points.end()));
  EXPECT_EQ(solver.stored_image_points(),
            std::vector<double>(scene.image_points.begin(), scene.image_points.end()));
  // Four weights for each of six points. This has to be an ASSERT, since the loop below maps four
  // doubles at a time up to index 23.
  ASSERT_EQ(solver.stored_alphas().size(), 24u);
  EXPECT_EQ(solver.stored_camera_points().size(), 18u);

  // The weights are barycentric in the control points: they sum to 1 and give the point back.
  const Eigen::Matrix<double, 4, 3>& control_points = solver.stored_world_control_points();
  for (int i = 0; i < 6; ++i) {
    const Eigen::Map<const Eigen::RowVector4d> alpha(solver.stored_alphas().data() + 4 * i);
    EXPECT_NEAR(alpha.sum(), 1.0, 1e-12) << "point " << i;
    const Eigen::RowVector3d point(scene.model_points[3 * i], scene.model_points[3 * i + 1],
                                   scene.model_points[3 * i + 2]);
    // The row of four weights times the 4 x 3 control points must return the model point; later
    // steps depend on this, as the same weights rebuild the points in the camera frame.
    EXPECT_LT((alpha * control_points - point).norm(), 1e-12) << "point " << i;
  }
}

TEST(EpnpSolverTest, FewerThanFourPointsGiveNoPoseAndKeepTheSolver) {
  const Scene scene = project(random_object(6, 4), kPoses[1]);
  const std::array<float, 4> other_intrinsics = {1.0f, 2.0f, 3.0f, 4.0f};
  // The last value is the smallest int32, written as a difference because 2147483648 does not fit
  // an int. A size computed from it before the count is tested, such as 3n, would overflow.
  for (const std::int32_t n : {3, 1, 0, -1, -2147483647 - 1}) {
    EpnpSolver fresh;
    // All pointers are null even for n = 3 and n = 1, so the count has to be refused before any of
    // them is read.
    EXPECT_EQ(fresh.estimate_pose(nullptr, nullptr, nullptr, n), std::nullopt) << n;
    EXPECT_EQ(SolverState(fresh), SolverState(EpnpSolver())) << n;

    EpnpSolver used;
    solve(used, scene);
    const SolverState before(used);
    const bool positive = n > 0;
    // The other intrinsics differ from the stored ones, so an early write of them, ahead of the
    // count test, would show in the snapshot even though nullopt is returned.
    EXPECT_EQ(used.estimate_pose(positive ? scene.model_points.data() : nullptr,
                                 positive ? scene.image_points.data() : nullptr,
                                 other_intrinsics.data(), n),
              std::nullopt)
        << n;
    EXPECT_EQ(SolverState(used), before) << n;
  }
}

TEST(EpnpSolverTest, NonFiniteInputGivesNoPoseAndKeepsTheSolver) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  enum class Where { model, image, intrinsics };
  struct Case {
    const char* name;
    Where where;
    int index;
    float value;
  };
  // The indices reach both ends of the arrays: 239 is z of point 79, 159 is v of point 79, and 100
  // = 3 · 33 + 1 is y of point 33. A check that stops short of the last element would miss two of
  // these.
  const Case cases[] = {
      {"nan model x of first point", Where::model, 0, kNan},
      {"inf model z of last point", Where::model, 3 * 80 - 1, kInf},
      {"-inf model y", Where::model, 100, -kInf},
      {"nan image u", Where::image, 0, kNan},
      {"inf image v of last point", Where::image, 2 * 80 - 1, kInf},
      {"nan fx", Where::intrinsics, 0, kNan},
      {"inf fy", Where::intrinsics, 1, kInf},
      {"nan cx", Where::intrinsics, 2, kNan},
      {"-inf cy", Where::intrinsics, 3, -kInf},
  };
  const Scene clean = project(random_object(80, 9), kPoses[2]);
  for (const Case& c : cases) {
    Scene scene = clean;
    std::array<float, 4> intrinsics = kIntrinsics;
    float* target = c.where == Where::model   ? scene.model_points.data()
                    : c.where == Where::image ? scene.image_points.data()
                                              : intrinsics.data();
    // Everything but this one value equals what the solver was last given, so the later comparison
    // turns on whether the value, or anything computed from it, was stored.
    target[c.index] = c.value;

    EpnpSolver solver;
    solve(solver, clean);
    const SolverState before(solver);
    EXPECT_EQ(solver.estimate_pose(scene.model_points.data(), scene.image_points.data(),
                                   intrinsics.data(), 80),
              std::nullopt)
        << c.name;
    EXPECT_EQ(SolverState(solver), before) << c.name;
  }
}

TEST(EpnpSolverTest, DegeneratePointSetsGiveNoPose) {
  std::mt19937 generator(11);
  std::uniform_real_distribution<float> coordinate(-0.07f, 0.07f);
  struct Case {
    const char* name;
    Eigen::Vector3f (*place)(float, float);
  };
  // None of these sets spans a volume, so there are no four independent control points to express
  // them in. The plane x = 0.02 misses the origin: its raw coordinates have rank 3 and only the
  // centred ones drop to rank 2, so the spread about the centroid is what must be judged.
  const Case cases[] = {
      {"plane z = 0", [](float a, float b) { return Eigen::Vector3f(a, b, 0.0f); }},
      {"plane x = 0.02", [](float a, float b) { return Eigen::Vector3f(0.02f, a, b); }},
      {"line along y", [](float a, float) { return Eigen::Vector3f(0.0f, a, 0.0f); }},
      {"one point", [](float, float) { return Eigen::Vector3f(0.01f, -0.02f, 0.03f); }},
  };
  for (const Case& c : cases) {
    std::vector<float> points;
    for (int i = 0; i < 20; ++i) {
      const Eigen::Vector3f point = c.place(coordinate(generator), coordinate(generator));
      points.insert(points.end(), point.data(), point.data() + 3);
    }
    EpnpSolver solver;
    EXPECT_EQ(solve(solver, project(points, kPoses[1])), std::nullopt) << c.name;
  }
}

TEST(EpnpSolverTest, NearlyCoplanarPointsGiveAFinitePose) {
  // A tilted plane is coplanar only up to the float rounding of its points, so the control
  // points may or may not come out degenerate; either way a pose that comes out must be finite.
  std::mt19937 generator(13);
  std::uniform_real_distribution<float> coordinate(-0.07f, 0.07f);
  std::vector<float> points;
  for (int i = 0; i < 40; ++i) {
    const float x = coordinate(generator);
    const float y = coordinate(generator);
    // With x and y within ±0.07, z stays between -0.06 and 0.08, so at the 0.4 m depth of this
    // pose all points remain in front of the camera.
    points.insert(points.end(), {x, y, 0.3f * x - 0.7f * y + 0.01f});
  }
  EpnpSolver solver;
  const std::optional<PoseMatrix> pose = solve(solver, project(points, kPoses[3]));
  EXPECT_TRUE(!pose || pose->allFinite());
}

TEST(EpnpSolverTest, PoseThatOverflowsFloatIsNoPose) {
  // A consistent scene whose translation (1e39) is finite in double but not in float.
  std::vector<float> points = random_object(10, 17);
  for (float& coordinate : points) {
    // Coordinates of at most 0.075 become at most 7.5e36, still finite floats. Against a depth of
    // 1e39 they project only a few pixels from the image centre, so the input passes the
    // finiteness test and the overflow arises when the result is narrowed to float.
    coordinate *= 1e38f;
  }
  PoseCase far = kPoses[1];
  far.translation = Eigen::Vector3d(0.0, 0.0, 1e39);
  EpnpSolver solver;
  EXPECT_EQ(solve(solver, project(points, far)), std::nullopt);
}

TEST(EpnpSolverTest, DepthSignIsFixedFromTheFirstPointOnly) {
  Eigen::Matrix<double, 4, 3> control_points;
  // The values fill row by row, one control point per triple. All four depths are positive, so a
  // sign decision taken from the control points would never negate.
  control_points << 0.1, 0.2, 0.5, -0.1, 0.0, 0.6, 0.0, 0.1, 0.7, 0.05, -0.05, 0.4;
  struct Case {
    const char* name;
    std::vector<double> camera_points;
    bool negated;
  };
  // The deciding number is element 2, the depth of the first point: -0.3 negates, 0.3 and 0.0 do
  // not, whatever the signs of the depths after it.
  const Case cases[] = {
      {"first behind, others in front", {0.1, 0.2, -0.3, 0.0, 0.1, 0.5, 0.2, 0.0, 0.6}, true},
      {"first in front, others behind", {0.1, 0.2, 0.3, 0.0, 0.1, -0.5, 0.2, 0.0, -0.6}, false},
      {"first on the image plane", {0.1, 0.2, 0.0, 0.0, 0.1, -0.5, 0.2, 0.0, -0.6}, false},
  };
  for (const Case& c : cases) {
    EpnpSolver solver;
    EpnpSolverTestAccess::set_candidate(solver, control_points, c.camera_points);
    EpnpSolverTestAccess::fix_depth_sign(solver);
    const double sign = c.negated ? -1.0 : 1.0;
    // Control points and camera points have to flip together, because each camera point is a
    // weighted sum of the control points and would no longer match them otherwise.
    EXPECT_EQ(EpnpSolverTestAccess::camera_control_points(solver), sign * control_points) << c.name;
    for (std::size_t i = 0; i < c.camera_points.size(); ++i) {
      EXPECT_EQ(solver.stored_camera_points()[i], sign * c.camera_points[i]) << c.name << " " << i;
    }
  }
}

// Camera points that are a mirror image of the model points make U·Vᵀ the reflection M itself
// (H = M·C with C the points' symmetric covariance), so the repair's result is known without an
// SVD: M with its third row negated. Negating a column instead gives another rotation.
TEST(EpnpSolverTest, AReflectionIsRepairedByNegatingTheThirdRow) {
  const Eigen::Matrix3d turn = (Eigen::AngleAxisd(0.4, Eigen::Vector3d::UnitX()) *
                                Eigen::AngleAxisd(-0.7, Eigen::Vector3d::UnitY()) *
                                Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitZ()))
                                   .toRotationMatrix();
  // Scaling by diag(1, -1, 1) negates the second column of a proper rotation, which turns its
  // determinant from 1 to -1.
  const Eigen::Matrix3d mirror = turn * Eigen::Vector3d(1.0, -1.0, 1.0).asDiagonal();
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<double> world;
  std::vector<double> camera;
  for (int i = 0; i < 12; ++i) {
    // Ranges of ±1, ±0.5 and ±2 give the axes different spreads. The constant offset added to q
    // below drops out once the centroids are subtracted and leaves the rotation unaffected.
    const Eigen::Vector3d p(coordinate(random), 0.5 * coordinate(random), 2.0 * coordinate(random));
    const Eigen::Vector3d q = mirror * p + Eigen::Vector3d(0.1, -0.2, 3.0);
    world.insert(world.end(), {p.x(), p.y(), p.z()});
    camera.insert(camera.end(), {q.x(), q.y(), q.z()});
  }
  Eigen::Matrix3d expected = mirror;
  // Negating one row brings the determinant back from -1 to 1, so the expected matrix is a proper
  // rotation.
  expected.row(2) = -expected.row(2);
  const Eigen::Matrix3d rotation = EpnpSolverTestAccess::aligned_rotation(world, camera);
  EXPECT_NEAR(rotation.determinant(), 1.0, 1e-12);
  EXPECT_TRUE(rotation.isApprox(expected, 1e-12)) << rotation << "\nexpected\n" << expected;
}

TEST(EpnpSolverTest, LaterCandidateMustHaveStrictlySmallerError) {
  struct Case {
    std::array<double, 3> errors;
    int chosen;  // 0-based
  };
  // Each error is held against the best so far, not its neighbour. For {1, 2, 1} the third beats
  // the second but only ties with the first, so 0 stays; for {2, 1, 1} the second wins and the
  // third ties, giving 1.
  const Case cases[] = {
      {{1.0, 1.0, 1.0}, 0},  {{2.0, 1.0, 1.0}, 1}, {{1.0, 2.0, 1.0}, 0},
      {{1.0, 0.5, 0.25}, 2}, {{3.0, 2.0, 2.5}, 1}, {{0.5, 1.0, 0.25}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EpnpSolverTestAccess::choose_candidate(c.errors), c.chosen)
        << c.errors[0] << " " << c.errors[1] << " " << c.errors[2];
  }
}

TEST(EpnpSolverTest, RotationErrorGrowsSmoothlyWithPixelNoise) {
  // Mean over every pose and 20 point sets of 80 points; the bounds are the measured means
  // (0.5 px: 0.085°, 1 px: 0.169°, 2 px: 0.339°) with a margin of about half.
  struct Level {
    double noise_pixels;
    double max_mean_error_degrees;
  };
  // Each level is twice the one before, which the ratio check at the end relies on.
  const Level levels[] = {{0.5, 0.13}, {1.0, 0.25}, {2.0, 0.5}};
  std::vector<double> mean_errors;
  for (const Level& level : levels) {
    double sum = 0.0;
    int count = 0;
    for (const PoseCase& pose : kPoses) {
      for (std::uint32_t trial = 0; trial < 20; ++trial) {
        // The seeds depend on the trial only, so all three levels use the same objects and the
        // same noise draws at different scale. That keeps chance differences between levels out of
        // the ratios. Each mean covers 5 poses · 20 trials = 100 solves.
        const Scene scene =
            project(random_object(80, 100 + trial), pose, level.noise_pixels, 1000 + trial);
        EpnpSolver solver;
        sum += rotation_error_degrees(solve(solver, scene).value(), scene.rotation);
        ++count;
      }
    }
    mean_errors.push_back(sum / count);
    EXPECT_LT(mean_errors.back(), level.max_mean_error_degrees) << level.noise_pixels << " px";
  }
  // Doubling the noise roughly doubles the error.
  for (std::size_t k = 1; k < mean_errors.size(); ++k) {
    // The quoted means give 0.169 / 0.085 ≈ 1.99 and 0.339 / 0.169 ≈ 2.01, so the limits leave
    // room on both sides of 2.
    const double ratio = mean_errors[k] / mean_errors[k - 1];
    EXPECT_GT(ratio, 1.6) << levels[k].noise_pixels << " px";
    EXPECT_LT(ratio, 2.5) << levels[k].noise_pixels << " px";
  }
}

}  // namespace
}  // namespace facefit
