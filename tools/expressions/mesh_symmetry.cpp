/*
 * Derives the vertex pairing that reflects a refined mesh from the pairs of its reference mesh,
 * and applies such a pairing to fields of three floats per vertex. extend_mirror_to_mesh checks
 * the given pairs, identifies each added vertex by the set of reference vertices beside it, looks
 * up the mirrored set, and then checks the finished pairing against itself and against the
 * triangles. The displacement functions index through the mirror without checks of their own, so
 * they rely on a pairing that holds to those rules and on a vector that matches it in length.
 */
#include "expressions/mesh_symmetry.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <string>

namespace facefit::tools {
namespace {

using VertexSet = std::vector<int>;  // sorted

// Both directions are stored because an edge on the mesh's border occurs in one triangle only. The
// sets drop the repeats from shared edges and iterate in ascending order, which is why
// reference_neighbours can return a sorted key without sorting.
std::vector<std::set<int>> vertex_neighbours(const std::vector<Triangle>& triangles,
                                             int vertex_count) {
  std::vector<std::set<int>> neighbours(static_cast<std::size_t>(vertex_count));
  for (const Triangle& triangle : triangles) {
    for (int corner = 0; corner < 3; ++corner) {
      const int a = triangle[corner];
      const int b = triangle[(corner + 1) % 3];
      // Must come before the indexing below, and check_triangles_mirror later looks up the same
      // corners without a range check.
      if (a < 0 || a >= vertex_count || b < 0 || b >= vertex_count) {
        throw std::invalid_argument("a triangle names a vertex outside the mesh");
      }
      neighbours[static_cast<std::size_t>(a)].insert(b);
      neighbours[static_cast<std::size_t>(b)].insert(a);
    }
  }
  return neighbours;
}

// The reference vertices next to `vertex`, sorted: what tells an added vertex apart.
VertexSet reference_neighbours(const std::set<int>& neighbours, int reference_count) {
  VertexSet set;
  for (const int neighbour : neighbours) {
    if (neighbour < reference_count) {
      set.push_back(neighbour);
    }
  }
  return set;
}

// Mirroring does not keep the order, hence the second sort: {2, 5} with mirror[2] = 9 and
// mirror[5] = 4 gives 9, 4, which equals a stored key only as {4, 9}.
VertexSet mirrored(const VertexSet& set, const std::vector<int>& mirror) {
  VertexSet image;
  for (const int vertex : set) {
    image.push_back(mirror[static_cast<std::size_t>(vertex)]);
  }
  std::sort(image.begin(), image.end());
  return image;
}

void check_mutual(const VertexMirror& mirror, const char* what) {
  const auto count = static_cast<int>(mirror.size());
  for (int k = 0; k < count; ++k) {
    const int partner = mirror[static_cast<std::size_t>(k)];
    // The range tests come first so that the partner lookup stays in bounds. A vertex that is its
    // own partner passes.
    if (partner < 0 || partner >= count || mirror[static_cast<std::size_t>(partner)] != k) {
      throw std::invalid_argument(std::string(what) + ": vertex " + std::to_string(k) +
                                  " and its mirror " + std::to_string(partner) +
                                  " are not each other's mirror");
    }
  }
}

// Corners are compared sorted because a reflection reverses the winding, so a triangle's image
// lists its corners in the opposite sense.
void check_triangles_mirror(const VertexMirror& mirror, const std::vector<Triangle>& triangles) {
  std::set<VertexSet> faces;
  for (const Triangle& triangle : triangles) {
    VertexSet corners{triangle[0], triangle[1], triangle[2]};
    std::sort(corners.begin(), corners.end());
    faces.insert(corners);
  }
  for (std::size_t t = 0; t < triangles.size(); ++t) {
    const VertexSet image = mirrored({triangles[t][0], triangles[t][1], triangles[t][2]}, mirror);
    if (faces.count(image) == 0) {
      throw std::invalid_argument("the mirror image of triangle " + std::to_string(t) +
                                  " is not a triangle of the mesh");
    }
  }
}

}  // namespace

VertexMirror extend_mirror_to_mesh(const std::vector<int>& reference_mirror,
                                   const std::vector<Triangle>& triangles, int vertex_count) {
  const auto reference_count = static_cast<int>(reference_mirror.size());
  if (reference_count > vertex_count) {
    throw std::invalid_argument("the symmetry pairs " + std::to_string(reference_count) +
                                " vertices, the mesh has " + std::to_string(vertex_count));
  }
  check_mutual(reference_mirror, "the symmetry pairs");
  const std::vector<std::set<int>> neighbours = vertex_neighbours(triangles, vertex_count);
  std::map<VertexSet, int> added_by_neighbours;
  for (int vertex = reference_count; vertex < vertex_count; ++vertex) {
    const VertexSet key =
        reference_neighbours(neighbours[static_cast<std::size_t>(vertex)], reference_count);
    // An empty key means the vertex touches only added vertices or none, and a failed emplace
    // means another vertex has the same reference neighbours. Either way the lookup below could
    // not single out one mirror.
    if (key.empty() || !added_by_neighbours.emplace(key, vertex).second) {
      throw std::invalid_argument("vertex " + std::to_string(vertex) +
                                  " is not told apart by the reference vertices next to it");
    }
  }
  VertexMirror mirror = reference_mirror;
  mirror.resize(static_cast<std::size_t>(vertex_count));
  for (int vertex = reference_count; vertex < vertex_count; ++vertex) {
    // If vertex 100 lies beside 3 and 8, and these mirror to 5 and 6, the added vertex filed under
    // {5, 6} is its mirror. A vertex beside 3 and 5, each other's mirror, finds its own key and so
    // maps to itself.
    const VertexSet key = mirrored(
        reference_neighbours(neighbours[static_cast<std::size_t>(vertex)], reference_count),
        reference_mirror);
    const auto found = added_by_neighbours.find(key);
    if (found == added_by_neighbours.end()) {
      throw std::invalid_argument("vertex " + std::to_string(vertex) + " has no mirror image");
    }
    mirror[static_cast<std::size_t>(vertex)] = found->second;
  }
  check_mutual(mirror, "the mesh's mirror");
  check_triangles_mirror(mirror, triangles);
  return mirror;
}

// A position can be treated as a displacement from the origin because the midplane is x = 0:
// reflecting it also just negates x.
Eigen::VectorXf symmetrised_shape(const Eigen::VectorXf& shape, const VertexMirror& mirror) {
  return symmetrised_displacement(shape, mirror);
}

Eigen::VectorXf reflected_displacement(const Eigen::VectorXf& displacement,
                                       const VertexMirror& mirror) {
  Eigen::VectorXf reflected(displacement.size());
  for (std::size_t k = 0; k < mirror.size(); ++k) {
    const auto from = 3 * static_cast<Eigen::Index>(mirror[k]);
    const auto to = 3 * static_cast<Eigen::Index>(k);
    reflected[to] = -displacement[from];
    reflected[to + 1] = displacement[from + 1];
    reflected[to + 2] = displacement[from + 2];
  }
  return reflected;
}

Eigen::VectorXf symmetrised_displacement(const Eigen::VectorXf& displacement,
                                         const VertexMirror& mirror) {
  const Eigen::VectorXf reflected = reflected_displacement(displacement, mirror);
  Eigen::VectorXf symmetric(displacement.size());
  for (Eigen::Index i = 0; i < displacement.size(); ++i) {
    // For partners at x = -30 and x = 32 the reflected values are -32 and 30, so the averages are
    // -31 and 31.
    symmetric[i] = (displacement[i] + reflected[i]) * 0.5f;
  }
  return symmetric;
}

}  // namespace facefit::tools
