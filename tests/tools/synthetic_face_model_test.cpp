/*
 * Tests the generated face model as data and as a face. One group builds small models and checks
 * their bytes, block sizes, accepted vertex counts and a round trip through the file encoder and
 * loader. The other group measures one shared model: helpers turn its surface bindings into 3D
 * points on the mean or on a shape deformed by one expression, and the tests compare those points.
 * Distances are in centimetres, with x across the face, y up and z toward the viewer.
 */
#include "synthesis/synthetic_face_model.h"

#include <stdio.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <Eigen/Dense>

#include "model/model_contract.h"
#include "model/model_loader.h"
#include "synthesis/model_file_writer.h"

namespace facefit::tools {
namespace {

// Small models keep the suite fast; 2000 vertices resolve the eyes and lips well enough for the
// expression checks.
constexpr std::int32_t kTestVertexCount = 2000;

// Built on the first call and then shared by the geometry tests, which saves generating it again
// for each. It is const, so no test can change what another one sees. The options are the vertex
// count, seed 1 and no aux blocks.
const FaceModel& test_model() {
  static const FaceModel model = make_synthetic_face_model({kTestVertexCount, 1, false});
  return model;
}

Eigen::Vector3d vertex_of(const Eigen::VectorXf& shape, std::int32_t index) {
  return shape.segment<3>(3 * static_cast<Eigen::Index>(index)).cast<double>();
}

// The third corner's weight is what u and v leave of 1: u = 0.2 and v = 0.3 give i2 a weight of
// 0.5. Working in double keeps float rounding out of the small gaps compared below.
Eigen::Vector3d point_on(const Eigen::VectorXf& shape, const SurfacePoint& point) {
  const double u = point.u;
  const double v = point.v;
  return u * vertex_of(shape, point.i0) + v * vertex_of(shape, point.i1) +
         ((1.0 - u) - v) * vertex_of(shape, point.i2);
}

// Fixed bindings begin at landmark 37, so landmark 85 reads entry 48; a number below 37 would
// index before the start. The bindings come from the shared model, so the shape must have that
// model's vertex order.
Eigen::Vector3d landmark_on(const Eigen::VectorXf& shape, int landmark) {
  return point_on(shape, test_model().fixed_bindings[landmark - 37]);
}

// Only one expression is applied and the identity stays at the mean, so any difference from the
// mean shape is due to that expression alone.
Eigen::VectorXf with_expression(int expression, float coefficient) {
  const FaceModel& model = test_model();
  return model.mean_shape + coefficient * model.expression_basis.col(expression);
}

// The 64-bit FNV-1a hash: each byte is xored in before the multiplication, and the product wraps
// modulo 2^64, which is well defined for unsigned integers. Swapping the two steps would give
// another hash and break the pinned value.
std::uint64_t fnv1a(const std::vector<std::uint8_t>& bytes) {
  std::uint64_t hash = 14695981039346656037ull;
  for (const std::uint8_t byte : bytes) {
    hash = (hash ^ byte) * 1099511628211ull;
  }
  return hash;
}

TEST(SyntheticFaceModel, SameOptionsGiveTheSameBytesAndAnotherSeedOtherBytes) {
  const std::vector<std::uint8_t> first = encode_face_model(make_synthetic_face_model({500, 7}));
  const std::vector<std::uint8_t> again = encode_face_model(make_synthetic_face_model({500, 7}));
  const std::vector<std::uint8_t> other = encode_face_model(make_synthetic_face_model({500, 8}));
  EXPECT_EQ(first, again);
  // With equal sizes established, the inequality below must come from the content and not from a
  // different length.
  ASSERT_EQ(first.size(), other.size());
  EXPECT_NE(first, other);
}

// The generator uses only correctly rounded arithmetic and std::mt19937's bits, so its bytes are
// the same on every platform. This pins them: on a new platform or compiler a different hash means
// the model differs from everyone else's. Update the value only when the generator is changed on
// purpose.
TEST(SyntheticFaceModel, BytesArePinnedAcrossPlatforms) {
  const std::vector<std::uint8_t> bytes =
      encode_face_model(make_synthetic_face_model({300, 1, true}));
  EXPECT_EQ(fnv1a(bytes), 0xc1a9cb43451adb9cull) << std::hex << fnv1a(bytes);
}

TEST(SyntheticFaceModel, HasExactlyTheRequestedVertexCount) {
  // Includes odd counts such as 201 and 1999, which a regular grid of vertices would not hit by
  // itself. The aux blocks are switched on so that their sizes are checked too.
  for (const std::int32_t vertex_count : {200, 201, 777, 1999, 4096}) {
    SCOPED_TRACE(vertex_count);
    const FaceModel model = make_synthetic_face_model({vertex_count, 3, true});
    EXPECT_EQ(model.vertex_count(), vertex_count);
    EXPECT_EQ(model.mean_shape.size(), 3 * vertex_count);
    EXPECT_EQ(model.identity_basis.rows(), 3 * vertex_count);
    EXPECT_EQ(model.expression_basis.rows(), 3 * vertex_count);
    EXPECT_EQ(model.aux_vertex_matrix.rows(), vertex_count);
    EXPECT_EQ(model.aux_vertex_pairs.size(), static_cast<std::size_t>(vertex_count));
    EXPECT_EQ(model.aux_mean.size(), 3 * vertex_count);
    EXPECT_EQ(model.aux_basis.rows(), 3 * vertex_count);
  }
}

TEST(SyntheticFaceModel, RejectsVertexCountsOutsideItsRange) {
  for (const std::int32_t vertex_count :
       {0, kMinSyntheticVertexCount - 1, kMaxSyntheticVertexCount + 1}) {
    EXPECT_THROW(make_synthetic_face_model({vertex_count, 1}), std::invalid_argument)
        << vertex_count;
  }
}

// Compares with exact equality, not a tolerance, because writing and reading back must not alter a
// single coefficient.
void expect_same_model(const FaceModel& loaded, const FaceModel& written) {
  EXPECT_EQ(loaded.mean_shape, written.mean_shape);
  EXPECT_EQ(loaded.identity_basis, written.identity_basis);
  EXPECT_EQ(loaded.expression_basis, written.expression_basis);
  EXPECT_EQ(loaded.aux_vertex_matrix, written.aux_vertex_matrix);
  EXPECT_EQ(loaded.aux_mean, written.aux_mean);
  EXPECT_EQ(loaded.aux_basis, written.aux_basis);
  EXPECT_EQ(loaded.aux_vertex_pairs, written.aux_vertex_pairs);
  EXPECT_EQ(loaded.triangles, written.triangles);
  EXPECT_EQ(loaded.fixed_bindings, written.fixed_bindings);
  EXPECT_EQ(loaded.contour_candidates, written.contour_candidates);
}

TEST(SyntheticFaceModel, MeetsTheFitterContractAndLoadsBackUnchanged) {
  for (const bool aux : {false, true}) {
    SCOPED_TRACE(aux ? "with aux blocks" : "without aux blocks");
    const FaceModel model = make_synthetic_face_model({600, 5, aux});
    EXPECT_EQ(model_contract_violation(model), std::nullopt);
    EXPECT_EQ(model.aux_basis.cols() != 0, aux);
    std::vector<std::uint8_t> bytes = encode_face_model(model);
    // The stream reads directly from the vector's buffer, so bytes must neither be resized nor
    // destroyed while the file is open. Being declared first, it is destroyed after the file is
    // closed.
    std::unique_ptr<FILE, int (*)(FILE*)> file(fmemopen(bytes.data(), bytes.size(), "rb"), &fclose);
    ASSERT_NE(file, nullptr);
    const std::shared_ptr<const FaceModel> loaded = load_face_model(file.get());
    ASSERT_NE(loaded, nullptr);
    expect_same_model(*loaded, model);
  }
}

TEST(SyntheticFaceModel, BindingsAreBarycentricPointsOfMeshTriangles) {
  const FaceModel& model = test_model();
  // Triples are stored in the mesh's own corner order, so a binding that names the same triangle
  // with its corners rotated is not found. A count of 1 is the most a set can return.
  std::set<std::tuple<std::int32_t, std::int32_t, std::int32_t>> triangles;
  for (const Triangle& triangle : model.triangles) {
    triangles.emplace(triangle[0], triangle[1], triangle[2]);
  }
  std::vector<SurfacePoint> bindings = model.fixed_bindings;
  for (const ContourCandidates& list : model.contour_candidates) {
    bindings.insert(bindings.end(), list.begin(), list.end());
  }
  for (std::size_t k = 0; k < bindings.size(); ++k) {
    const SurfacePoint& point = bindings[k];
    EXPECT_GE(point.u, 0.0f) << "binding " << k;
    EXPECT_GE(point.v, 0.0f) << "binding " << k;
    EXPECT_GE((1.0 - point.u) - point.v, 0.0) << "binding " << k;
    EXPECT_EQ(triangles.count({point.i0, point.i1, point.i2}), 1u) << "binding " << k;
  }
}

// Upper/lower pairs of each eye (landmark numbers) and of the inner lips.
constexpr int kLidPairs[10][2] = {{58, 68}, {59, 67}, {60, 66}, {61, 65}, {62, 64},
                                  {70, 80}, {71, 79}, {72, 78}, {73, 77}, {74, 76}};
constexpr int kInnerLipPairs[3][2] = {{106, 112}, {107, 111}, {108, 110}};

TEST(SyntheticFaceModel, LidAndLipPairsFaceEachOtherBetweenTheirCorners) {
  const Eigen::VectorXf& mean = test_model().mean_shape;
  // Walks the pairs in order from one corner to the other. Each upper point must have a larger x
  // than the one before, starting from the first corner, and the second corner must lie beyond the
  // last: for the first eye, 57, 58, 59, 60, 61, 62, 63.
  const auto expect_pairs = [&](const int(*pairs)[2], int count, int first_corner,
                                int second_corner, double min_gap, double max_gap) {
    double previous_x = landmark_on(mean, first_corner).x();
    for (int k = 0; k < count; ++k) {
      const Eigen::Vector3d upper = landmark_on(mean, pairs[k][0]);
      const Eigen::Vector3d lower = landmark_on(mean, pairs[k][1]);
      SCOPED_TRACE(::testing::Message() << "pair " << pairs[k][0] << "/" << pairs[k][1]);
      EXPECT_NEAR(upper.x(), lower.x(), 0.02);
      EXPECT_GT(upper.y() - lower.y(), min_gap);
      EXPECT_LT(upper.y() - lower.y(), max_gap);
      EXPECT_GT(upper.x(), previous_x);
      previous_x = upper.x();
    }
    EXPECT_GT(landmark_on(mean, second_corner).x(), previous_x);
  };
  // The open eye is 8 mm high at the middle; the pairs nearest the corners are the closest.
  expect_pairs(kLidPairs, 5, 57, 63, 0.3, 0.85);
  // The last five rows of the table belong to the second eye, hence the offset of 5.
  expect_pairs(kLidPairs + 5, 5, 69, 75, 0.3, 0.85);
  expect_pairs(kInnerLipPairs, 3, 105, 109, 0.1, 0.2);
}

TEST(SyntheticFaceModel, FeaturesAreLaidOutLikeAFace) {
  const Eigen::VectorXf& mean = test_model().mean_shape;
  const auto y_of = [&](int landmark) { return landmark_on(mean, landmark).y(); };
  const auto x_of = [&](int landmark) { return landmark_on(mean, landmark).x(); };
  EXPECT_GT(y_of(39), y_of(60));   // brow above the eye
  EXPECT_GT(y_of(113), y_of(85));  // pupil above the nose tip
  EXPECT_GT(y_of(85), y_of(96));   // nose tip above the upper lip
  EXPECT_GT(y_of(96), y_of(102));  // upper lip above the lower lip
  EXPECT_LT(x_of(113), 0.0);       // first pupil on the -x side
  EXPECT_GT(x_of(114), 0.0);
  EXPECT_LT(x_of(93), x_of(99));  // mouth corners
  // The nose tip is the landmark nearest the viewer.
  for (int landmark = 37; landmark <= 116; ++landmark) {
    // The nose tip is skipped because the strict comparison would fail against itself.
    if (landmark != 85) {
      EXPECT_LT(landmark_on(mean, landmark).z(), landmark_on(mean, 85).z()) << landmark;
    }
  }
}

// A basis column stacks x, y and z per vertex, so steps of three rows visit one vertex at a time.
// The result is the farthest any vertex moves at coefficient 1.
double largest_displacement(const Eigen::MatrixXf& basis, Eigen::Index column) {
  double largest = 0.0;
  for (Eigen::Index row = 0; row < basis.rows(); row += 3) {
    largest = std::max(largest, static_cast<double>(basis.col(column).segment<3>(row).norm()));
  }
  return largest;
}

TEST(SyntheticFaceModel, IdentityModesShrinkAndAreIndependentOfEachOtherAndOfRigidMotion) {
  const FaceModel& model = test_model();
  const double first = largest_displacement(model.identity_basis, 0);
  EXPECT_GT(first, 0.6);
  EXPECT_LT(first, 1.0);
  EXPECT_LT(largest_displacement(model.identity_basis, 99), 0.08);
  EXPECT_GT(largest_displacement(model.identity_basis, 99), 0.03);

  // The modes next to the six infinitesimal rigid motions of the mean face: all 106 columns must
  // be clearly independent, or the fit could not tell identity from pose.
  const Eigen::Index rows = model.mean_shape.size();
  // 100 identity modes, then three translations in columns 100 to 102 and three rotations in 103
  // to 105.
  Eigen::MatrixXd columns(rows, 106);
  columns.leftCols(100) = model.identity_basis.cast<double>();
  for (Eigen::Index vertex = 0; vertex < rows / 3; ++vertex) {
    const Eigen::Vector3d p = vertex_of(model.mean_shape, static_cast<std::int32_t>(vertex));
    for (int axis = 0; axis < 3; ++axis) {
      columns.block<3, 1>(3 * vertex, 100 + axis) = Eigen::Vector3d::Unit(axis);
      // A small rotation about an axis moves p by the cross product of axis and p: for the z axis
      // and p = (1, 2, 3) that is (-2, 1, 0), stored as (-0.2, 0.1, 0). The division does not
      // affect independence, but it does change the singular value ratio tested below.
      columns.block<3, 1>(3 * vertex, 103 + axis) = Eigen::Vector3d::Unit(axis).cross(p) / 10.0;
    }
  }
  // Singular values come sorted from largest to smallest, so entry 105 is the smallest. It would
  // be near zero if some column were almost a combination of the others.
  const Eigen::VectorXd singular = Eigen::JacobiSVD<Eigen::MatrixXd>(columns).singularValues();
  EXPECT_GT(singular[105] / singular[0], 1e-3)
      << "smallest " << singular[105] << ", largest " << singular[0];
}

TEST(SyntheticFaceModel, ExpressionsStayOnTheFaceAndHaveSensibleSize) {
  const FaceModel& model = test_model();
  for (int expression = 0; expression < 48; ++expression) {
    SCOPED_TRACE(expression);
    const double largest = largest_displacement(model.expression_basis, expression);
    EXPECT_GT(largest, 0.2);
    EXPECT_LT(largest, 1.6);
    // Nothing behind the ears moves.
    for (std::int32_t vertex = 0; vertex < model.vertex_count(); ++vertex) {
      if (vertex_of(model.mean_shape, vertex).z() < 0.0) {
        // The offsets must be exactly zero, not merely small. The assertion ends the test at the
        // first vertex that moves, instead of reporting thousands.
        ASSERT_EQ(model.expression_basis.col(expression).segment<3>(3 * vertex).norm(), 0.0f)
            << "vertex " << vertex;
      }
    }
  }
}

// The full 3D distance, so a difference in depth or sideways counts as well as the height.
double pair_gap(const Eigen::VectorXf& shape, const int pair[2]) {
  return (landmark_on(shape, pair[0]) - landmark_on(shape, pair[1])).norm();
}

TEST(SyntheticFaceModel, ClosingAnEyeBringsItsLidsTogetherAndLeavesTheOtherEye) {
  const Eigen::VectorXf& mean = test_model().mean_shape;
  const Eigen::VectorXf closed = with_expression(kEyeCloseRight, 1.0f);
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(kLidPairs[k][0]);
    EXPECT_LT(pair_gap(closed, kLidPairs[k]), 0.5 * pair_gap(mean, kLidPairs[k]));
    // Row 5 + k is the matching pair of the other eye: k = 0 closes 58/68 and expects 70/80 to
    // keep its gap.
    EXPECT_NEAR(pair_gap(closed, kLidPairs[5 + k]), pair_gap(mean, kLidPairs[5 + k]), 1e-6);
  }
}

TEST(SyntheticFaceModel, OpeningTheJawPartsTheInnerLipsAndLeavesTheEyes) {
  const Eigen::VectorXf& mean = test_model().mean_shape;
  const Eigen::VectorXf open = with_expression(kJawOpen, 1.0f);
  for (const auto& pair : kInnerLipPairs) {
    SCOPED_TRACE(pair[0]);
    EXPECT_GT(pair_gap(open, pair), pair_gap(mean, pair) + 0.5);
    // The lower lip goes with the jaw; the upper lip stays nearly where it was.
    EXPECT_LT((landmark_on(open, pair[0]) - landmark_on(mean, pair[0])).norm(), 0.3);
  }
  for (const auto& pair : kLidPairs) {
    EXPECT_NEAR(pair_gap(open, pair), pair_gap(mean, pair), 1e-6) << pair[0];
  }
}

// Zero straight ahead along +z, pi/2 in the plane z = 0 and pi straight behind. For (3, 4, 0) it
// is atan2(5, 0), which is pi/2.
double angle_from_front(const Eigen::Vector3d& point) {
  return std::atan2(std::hypot(point.x(), point.y()), point.z());
}

TEST(SyntheticFaceModel, ContourListsRunDownEachSideFromTheOutlineInward) {
  const FaceModel& model = test_model();
  ASSERT_EQ(model.contour_candidates.size(), 37u);
  // Candidate 3 lies about 90 degrees from the front: on the outline of a frontal view.
  constexpr int kFrontalOutlineCandidate = 3;
  double previous_height = 0.0;
  for (int list = 0; list < 37; ++list) {
    SCOPED_TRACE(::testing::Message() << "list " << list);
    const ContourCandidates& candidates = model.contour_candidates[list];
    ASSERT_EQ(candidates.size(), 8u);
    // Larger than pi, the greatest angle possible, so the first candidate passes and only later
    // ones are held to the order.
    double previous_angle = 4.0;
    for (const SurfacePoint& candidate : candidates) {
      const Eigen::Vector3d point = point_on(model.mean_shape, candidate);
      // Lists 0 to 17 lie on the -x side and 18 to 36 on the +x side.
      if (list < 18) {
        EXPECT_LT(point.x(), 0.0);
      } else {
        EXPECT_GT(point.x(), 0.0);
      }
      EXPECT_LT(angle_from_front(point), previous_angle);
      previous_angle = angle_from_front(point);
    }
    const double height = point_on(model.mean_shape, candidates[kFrontalOutlineCandidate]).y();
    // Lists 0 and 18 each start a side at the temple, so they are not compared with the list
    // before; 18 would otherwise be measured against the bottom of the other side.
    if (list != 0 && list != 18) {
      EXPECT_LT(height, previous_height);  // temple to chin
    } else {
      EXPECT_GT(height, 3.0);  // the temple, above the brows
    }
    previous_height = height;
  }
}

}  // namespace
}  // namespace facefit::tools
