#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "eos_import/eos_symmetry_file.h"
#include "eos_import/sfm_fixture.h"
#include "expressions/mesh_symmetry.h"

namespace facefit::testing {
namespace {

// A 5 x 3 grid symmetric about x = 0, triangulated symmetrically, then refined as eos refines its
// reference mesh: the edge midpoints added after the reference vertices, each triangle split in
// four.
struct RefinedGrid {
  std::vector<Eigen::Vector3f> vertices;
  std::vector<Triangle> triangles;
  int reference_count = 0;
};

RefinedGrid refined_grid() {
  RefinedGrid grid;
  const auto index = [](int i, int j) { return (i + 2) * 3 + j; };
  for (int i = -2; i <= 2; ++i) {
    for (int j = 0; j <= 2; ++j) {
      grid.vertices.emplace_back(static_cast<float>(i), static_cast<float>(j), 0.0f);
    }
  }
  grid.reference_count = static_cast<int>(grid.vertices.size());
  std::vector<Triangle> coarse;
  for (int i = -2; i < 2; ++i) {
    for (int j = 0; j < 2; ++j) {
      // The diagonal leans the other way on the other side, so the triangulation is symmetric.
      if (i >= 0) {
        coarse.push_back({index(i, j), index(i + 1, j), index(i + 1, j + 1)});
        coarse.push_back({index(i, j), index(i + 1, j + 1), index(i, j + 1)});
      } else {
        coarse.push_back({index(i, j), index(i + 1, j), index(i, j + 1)});
        coarse.push_back({index(i + 1, j), index(i + 1, j + 1), index(i, j + 1)});
      }
    }
  }
  std::map<std::pair<int, int>, int> midpoints;
  const auto midpoint = [&](int a, int b) {
    const auto key = std::minmax(a, b);
    const auto found = midpoints.find(key);
    if (found != midpoints.end()) {
      return found->second;
    }
    grid.vertices.push_back(0.5f * (grid.vertices[a] + grid.vertices[b]));
    return midpoints[key] = static_cast<int>(grid.vertices.size()) - 1;
  };
  for (const Triangle& t : coarse) {
    const int ab = midpoint(t[0], t[1]);
    const int bc = midpoint(t[1], t[2]);
    const int ca = midpoint(t[2], t[0]);
    grid.triangles.push_back({t[0], ab, ca});
    grid.triangles.push_back({ab, t[1], bc});
    grid.triangles.push_back({ca, bc, t[2]});
    grid.triangles.push_back({ab, bc, ca});
  }
  return grid;
}

// The vertex at the reflection of each of the first `count` vertices.
std::vector<int> geometric_mirror(const std::vector<Eigen::Vector3f>& vertices, int count) {
  std::vector<int> mirror;
  for (int k = 0; k < count; ++k) {
    const Eigen::Vector3f reflected(-vertices[k].x(), vertices[k].y(), vertices[k].z());
    int found = -1;
    for (int j = 0; j < static_cast<int>(vertices.size()); ++j) {
      if (vertices[j] == reflected) {
        found = j;
      }
    }
    mirror.push_back(found);
  }
  return mirror;
}

TEST(MeshSymmetry, ExtendsTheReferencePairsToTheAddedVertices) {
  const RefinedGrid grid = refined_grid();
  const std::vector<int> reference = geometric_mirror(grid.vertices, grid.reference_count);
  const tools::VertexMirror mirror = tools::extend_mirror_to_mesh(
      reference, grid.triangles, static_cast<int>(grid.vertices.size()));
  EXPECT_EQ(mirror, geometric_mirror(grid.vertices, static_cast<int>(grid.vertices.size())));
}

TEST(MeshSymmetry, RefusesPairsThatDoNotFitTheMesh) {
  RefinedGrid grid = refined_grid();
  const int count = static_cast<int>(grid.vertices.size());
  const std::vector<int> reference = geometric_mirror(grid.vertices, grid.reference_count);
  struct Case {
    const char* name;
    std::vector<int> reference;
    std::vector<Triangle> triangles;
    const char* message;
  };
  std::vector<int> one_way = reference;
  one_way[0] = 1;  // vertex 0 names 1, which names another
  std::vector<int> swapped = reference;
  std::swap(swapped[1], swapped[4]);  // mutual, but not the mesh's reflection
  std::swap(swapped[swapped[1]], swapped[swapped[4]]);
  std::vector<Triangle> lopsided = grid.triangles;
  lopsided.push_back({0, 1, 4});  // one more triangle on the right side only
  const std::vector<Case> cases = {
      {"more pairs than vertices", std::vector<int>(count + 1, 0), grid.triangles,
       "the symmetry pairs"},
      {"one-way pair", one_way, grid.triangles, "are not each other's mirror"},
      {"pairs of another mesh", swapped, grid.triangles, "has no mirror image"},
      {"lopsided mesh", reference, lopsided, "is not a triangle of the mesh"},
  };
  for (const Case& c : cases) {
    try {
      tools::extend_mirror_to_mesh(c.reference, c.triangles, count);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::invalid_argument& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos)
          << c.name << ": " << error.what();
    }
  }
}

// The Surrey Face Model: 845 reference vertices paired by its file, the other 2603 by their
// neighbours. Each vertex's mirror lies where its reflection does, up to the mean face's own
// asymmetry (measured: at most 2.3 mm), and the halfway shape is exactly symmetric.
TEST(MeshSymmetry, PairsEveryVertexOfTheSurreyFaceModel) {
  const FaceModel& model = *sfm_model();
  const tools::VertexMirror mirror = tools::extend_mirror_to_mesh(
      tools::eos::read_vertex_symmetry(sfm_file("sfm_reference_symmetry.txt"),
                                       model.vertex_count()),
      model.triangles, model.vertex_count());
  ASSERT_EQ(static_cast<int>(mirror.size()), model.vertex_count());
  const Eigen::VectorXf symmetric = tools::symmetrised_shape(model.mean_shape, mirror);
  float worst = 0.0f;
  for (int k = 0; k < model.vertex_count(); ++k) {
    const Eigen::Vector3f p = model.mean_shape.segment<3>(3 * k);
    const Eigen::Vector3f q = model.mean_shape.segment<3>(3 * mirror[k]);
    worst = std::max(worst, (Eigen::Vector3f(-q.x(), q.y(), q.z()) - p).norm());
    const Eigen::Vector3f s = symmetric.segment<3>(3 * k);
    const Eigen::Vector3f t = symmetric.segment<3>(3 * mirror[k]);
    ASSERT_EQ(s.x(), -t.x()) << "vertex " << k;
    ASSERT_EQ(s.y(), t.y()) << "vertex " << k;
    ASSERT_EQ(s.z(), t.z()) << "vertex " << k;
  }
  EXPECT_LT(worst, 2.5f);
}

}  // namespace
}  // namespace facefit::testing
