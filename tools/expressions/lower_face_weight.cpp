/*
 * Computes how far each vertex follows the jaw, as a smooth field from 0 to 1 over the mesh. First
 * the border loop through the upper lip is walked and split at its outermost vertices into an
 * upper and a lower lip. Then the lips, the region above the nose base and the low borders are
 * pinned to 0 or 1, and a sparse linear system gives the values in between. The slit from the
 * first step feeds the second, so both need the same mesh.
 */
#include "expressions/lower_face_weight.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include <Eigen/Geometry>
#include <Eigen/Sparse>
#include <Eigen/SparseCholesky>

namespace facefit::tools {
namespace {

using Edge = std::pair<int, int>;  // smaller index first

// Two triangles can run along their shared edge in opposite directions; ordering the ends makes
// (7, 3) and (3, 7) one key. Otherwise an inner edge would be counted as two border edges.
Edge edge(int a, int b) {
  return a < b ? Edge{a, b} : Edge{b, a};
}

Eigen::Vector3d vertex(const Eigen::VectorXf& shape, int index) {
  return shape.segment<3>(3 * static_cast<Eigen::Index>(index)).cast<double>();
}

// Edges that only one triangle holds, as each vertex's neighbours along the border.
std::map<int, std::vector<int>> border_neighbours(const std::vector<Triangle>& triangles) {
  std::map<Edge, int> uses;
  for (const Triangle& triangle : triangles) {
    for (int corner = 0; corner < 3; ++corner) {
      ++uses[edge(triangle[corner], triangle[(corner + 1) % 3])];
    }
  }
  std::map<int, std::vector<int>> neighbours;
  for (const auto& [border, count] : uses) {
    // A vertex on a simple border ends up with two neighbours. Where borders touch at a vertex it
    // has more, and border_loop gives up there.
    if (count == 1) {
      neighbours[border.first].push_back(border.second);
      neighbours[border.second].push_back(border.first);
    }
  }
  return neighbours;
}

// The border loop through `start`, in order. Empty when `start` is not on a simple loop.
std::vector<int> border_loop(const std::map<int, std::vector<int>>& neighbours, int start) {
  const auto found = neighbours.find(start);
  if (found == neighbours.end() || found->second.size() != 2) {
    return {};
  }
  std::vector<int> loop{start};
  int previous = start;
  // Either neighbour would do, so the loop's direction is arbitrary and find_mouth_slit has to
  // work out which side is which.
  int current = found->second.front();
  while (current != start) {
    const auto& next = neighbours.at(current);
    // The size test bounds the walk by the number of border vertices, so it ends even if it never
    // comes back to the start.
    if (next.size() != 2 || loop.size() > neighbours.size()) {
      return {};
    }
    loop.push_back(current);
    // Of the two neighbours, take the one the walk did not just come from.
    const int following = next[0] == previous ? next[1] : next[0];
    previous = current;
    current = following;
  }
  return loop;
}

// The part of the loop strictly between positions `from` and `to` going forward.
std::vector<int> loop_between(const std::vector<int>& loop, std::size_t from, std::size_t to) {
  std::vector<int> part;
  // Wraps past the end of the loop: with 6 vertices, from 4 to 1 gives positions 5 and 0.
  for (std::size_t i = (from + 1) % loop.size(); i != to; i = (i + 1) % loop.size()) {
    part.push_back(loop[i]);
  }
  return part;
}

// Cotangent weights of the mesh's edges, each at least a small positive floor so the field keeps
// to the range of its constraints on badly shaped triangles.
std::map<Edge, double> cotangent_weights(const Eigen::VectorXf& shape,
                                         const std::vector<Triangle>& triangles) {
  constexpr double kFloor = 1e-3;
  std::map<Edge, double> weights;
  for (const Triangle& triangle : triangles) {
    for (int corner = 0; corner < 3; ++corner) {
      // The edge a-b lies opposite this corner, and the corner's angle sets its weight. An inner
      // edge collects a half cotangent from each of its two triangles: between equilateral ones
      // 0.289 + 0.289 = 0.577.
      const int a = triangle[(corner + 1) % 3];
      const int b = triangle[(corner + 2) % 3];
      const Eigen::Vector3d to_a = vertex(shape, a) - vertex(shape, triangle[corner]);
      const Eigen::Vector3d to_b = vertex(shape, b) - vertex(shape, triangle[corner]);
      const double sine = to_a.cross(to_b).norm();
      // A triangle without area has no usable angle and adds nothing, which avoids a division by
      // zero.
      const double cotangent = sine > 0.0 ? to_a.dot(to_b) / sine : 0.0;
      weights[edge(a, b)] += 0.5 * cotangent;
    }
  }
  // The floor is applied to the finished sum, so a negative share from an obtuse angle can first
  // be offset by the triangle on the other side.
  for (auto& [border, weight] : weights) {
    weight = std::max(weight, kFloor);
  }
  return weights;
}

}  // namespace

// Fails when the upper lip vertex is on no simple border loop, when the lower lip vertex is not on
// the same loop, or when the two do not lie on opposite sides between the corners.
MouthSlit find_mouth_slit(const Eigen::VectorXf& shape, const std::vector<Triangle>& triangles,
                          int upper_lip_vertex, int lower_lip_vertex) {
  const std::vector<int> loop = border_loop(border_neighbours(triangles), upper_lip_vertex);
  const auto upper_at = std::find(loop.begin(), loop.end(), upper_lip_vertex);
  const auto lower_at = std::find(loop.begin(), loop.end(), lower_lip_vertex);
  if (loop.empty() || upper_at == loop.end() || lower_at == loop.end()) {
    throw std::invalid_argument(
        "the inner lips are not on one border of the mesh: its lips are not cut apart");
  }
  std::size_t right = 0;
  std::size_t left = 0;
  for (std::size_t i = 0; i < loop.size(); ++i) {
    // The subject's right is at -x, so the smallest x is the right corner. On equal x the first
    // vertex in loop order is kept.
    if (shape[3 * loop[i]] < shape[3 * loop[right]])
      right = i;
    if (shape[3 * loop[i]] > shape[3 * loop[left]])
      left = i;
  }
  MouthSlit slit;
  slit.right_corner = loop[right];
  slit.left_corner = loop[left];
  std::vector<int> one_way = loop_between(loop, right, left);
  std::vector<int> other_way = loop_between(loop, left, right);
  if (std::find(one_way.begin(), one_way.end(), upper_lip_vertex) == one_way.end()) {
    std::swap(one_way, other_way);
  }
  // This also catches a lip vertex that is itself a corner, since loop_between leaves out both
  // ends.
  if (std::find(one_way.begin(), one_way.end(), upper_lip_vertex) == one_way.end() ||
      std::find(other_way.begin(), other_way.end(), lower_lip_vertex) == other_way.end()) {
    throw std::invalid_argument(
        "the mouth border does not run from corner to corner along "
        "the upper lip and back along the lower lip");
  }
  slit.upper_lip = std::move(one_way);
  slit.lower_lip = std::move(other_way);
  return slit;
}

Eigen::VectorXd lower_face_weight(const Eigen::VectorXf& shape,
                                  const std::vector<Triangle>& triangles, const MouthSlit& slit,
                                  double nose_base_height, double mouth_corner_height) {
  const auto vertex_count = static_cast<int>(shape.size() / 3);
  // Fixed values: -1 marks a free vertex.
  std::vector<double> fixed(static_cast<std::size_t>(vertex_count), -1.0);
  // The order of these passes matters, as later ones overwrite earlier ones. The border pass also
  // reaches mouth vertices at or below the corner height, so the upper lip must be set back to 0
  // after it.
  for (int k = 0; k < vertex_count; ++k) {
    if (shape[3 * k + 1] >= nose_base_height) {
      fixed[static_cast<std::size_t>(k)] = 0.0;
    }
  }
  for (const auto& [border_vertex, next] : border_neighbours(triangles)) {
    if (shape[3 * border_vertex + 1] <= mouth_corner_height) {
      fixed[static_cast<std::size_t>(border_vertex)] = 1.0;
    }
  }
  for (const int k : slit.upper_lip) {
    fixed[static_cast<std::size_t>(k)] = 0.0;
  }
  for (const int k : slit.lower_lip) {
    fixed[static_cast<std::size_t>(k)] = 1.0;
  }
  // The corners belong to both lips, so they are freed last and take a value between the 0 and the
  // 1 that meet there.
  fixed[static_cast<std::size_t>(slit.left_corner)] = -1.0;
  fixed[static_cast<std::size_t>(slit.right_corner)] = -1.0;

  std::vector<int> unknown_of(static_cast<std::size_t>(vertex_count), -1);
  int unknowns = 0;
  for (int k = 0; k < vertex_count; ++k) {
    if (fixed[static_cast<std::size_t>(k)] < 0.0) {
      unknown_of[static_cast<std::size_t>(k)] = unknowns++;
    }
  }
  // Sum over neighbours j of w_ij (J_i - J_j) = 0 at every free vertex i.
  std::vector<Eigen::Triplet<double>> entries;
  Eigen::VectorXd right_side = Eigen::VectorXd::Zero(unknowns);
  // Each edge is handled once from either end, adding to the row of each free end. A pinned
  // neighbour's term is known and moves to the right side: a free vertex with neighbours pinned at
  // 0 (weight 1) and 1 (weight 3) gets 4 J = 3, so J = 0.75.
  for (const auto& [ends, weight] : cotangent_weights(shape, triangles)) {
    const int a = ends.first;
    const int b = ends.second;
    for (const auto& [i, j] : {std::pair{a, b}, std::pair{b, a}}) {
      const int row = unknown_of[static_cast<std::size_t>(i)];
      if (row < 0) {
        continue;
      }
      entries.emplace_back(row, row, weight);
      const int column = unknown_of[static_cast<std::size_t>(j)];
      if (column >= 0) {
        entries.emplace_back(row, column, -weight);
      } else {
        right_side[row] += weight * fixed[static_cast<std::size_t>(j)];
      }
    }
  }
  Eigen::SparseMatrix<double> laplacian(unknowns, unknowns);
  // Entries repeated for the same position are summed, which builds up each diagonal as the total
  // weight around its vertex.
  laplacian.setFromTriplets(entries.begin(), entries.end());
  Eigen::SimplicialLDLT<Eigen::SparseMatrix<double>> solver(laplacian);
  const Eigen::VectorXd solved = solver.solve(right_side);
  if (solver.info() != Eigen::Success) {
    throw std::invalid_argument("the jaw weight has no solution: part of the mesh is cut off");
  }
  Eigen::VectorXd weight(vertex_count);
  for (int k = 0; k < vertex_count; ++k) {
    const int row = unknown_of[static_cast<std::size_t>(k)];
    // With positive weights each free value is an average of its neighbours and stays within 0 to
    // 1; the clamp takes off rounding beyond that.
    weight[k] = row >= 0 ? std::clamp(solved[row], 0.0, 1.0) : fixed[static_cast<std::size_t>(k)];
  }
  return weight;
}

}  // namespace facefit::tools
