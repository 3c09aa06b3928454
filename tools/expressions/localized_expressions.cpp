/*
 * Builds a matrix of vertex displacements, one column per expression, from a single ordered table
 * of recipes. A recipe either evaluates a shape function at the vertices of the symmetrised mesh
 * or reflects a column that is already filled in, so that one side of a pair is derived from the
 * other. The mirror map's size and the mesh's scale are checked first; then the shape is
 * symmetrised, the feature frames are measured once and the columns are filled in table order.
 * Names and columns come from the same table, which keeps their order in step.
 */
#include "expressions/localized_expressions.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include "expressions/expression_shapes.h"
#include "expressions/feature_frames.h"

namespace facefit::tools {
namespace {

namespace shapes = expression_shapes;

// How a shape function makes its column.
enum class Build {
  one_side,     // the shape as written: a one-sided expression of the left side
  mirror,       // the reflection of the column named by mirror_of
  whole_face,   // the shape made symmetric: an expression of both sides at once
  both_halves,  // the shape written for the left half, plus its reflection for the right half
};

// mirror_of is set and shape is null for Build::mirror entries, and the other way round for the
// rest. The column loop relies on this and tests neither pointer before using it.
struct ExpressionRecipe {
  LocalizedExpression expression;
  Build build;
  shapes::Shape shape;  // null for a mirror image
};

// In column order: alphabetical.
const std::vector<ExpressionRecipe>& recipes() {
  // A mirror entry has to stand after the entry it names, because its column is read from the
  // basis while that is still being filled. Alphabetical order gives this, as Left sorts before
  // Right; the two need not be adjacent, as jawOpen between jawLeft and jawRight shows. A new
  // entry shifts the column index of the ones after it.
  static const std::vector<ExpressionRecipe> table = {
      {{"browDownLeft", nullptr}, Build::one_side, shapes::brow_down},
      {{"browDownRight", "browDownLeft"}, Build::mirror, nullptr},
      {{"browInnerUpLeft", nullptr}, Build::one_side, shapes::brow_inner_up},
      {{"browInnerUpRight", "browInnerUpLeft"}, Build::mirror, nullptr},
      {{"browOuterDownLeft", nullptr}, Build::one_side, shapes::brow_outer_down},
      {{"browOuterDownRight", "browOuterDownLeft"}, Build::mirror, nullptr},
      {{"browOuterUpLeft", nullptr}, Build::one_side, shapes::brow_outer_up},
      {{"browOuterUpRight", "browOuterUpLeft"}, Build::mirror, nullptr},
      {{"cheekPuff", nullptr}, Build::both_halves, shapes::cheek_puff_half},
      {{"cheekSquintLeft", nullptr}, Build::one_side, shapes::cheek_squint},
      {{"cheekSquintRight", "cheekSquintLeft"}, Build::mirror, nullptr},
      {{"eyeBlinkLeft", nullptr}, Build::one_side, shapes::eye_blink},
      {{"eyeBlinkRight", "eyeBlinkLeft"}, Build::mirror, nullptr},
      {{"eyeSquintLeft", nullptr}, Build::one_side, shapes::eye_squint},
      {{"eyeSquintRight", "eyeSquintLeft"}, Build::mirror, nullptr},
      {{"eyeWideLeft", nullptr}, Build::one_side, shapes::eye_wide},
      {{"eyeWideRight", "eyeWideLeft"}, Build::mirror, nullptr},
      {{"jawForward", nullptr}, Build::whole_face, shapes::jaw_forward},
      {{"jawLeft", nullptr}, Build::one_side, shapes::jaw_left},
      {{"jawOpen", nullptr}, Build::whole_face, shapes::jaw_open},
      {{"jawRight", "jawLeft"}, Build::mirror, nullptr},
      {{"lipsApart", nullptr}, Build::whole_face, shapes::lips_apart},
      {{"mouthClose", nullptr}, Build::whole_face, shapes::mouth_close},
      {{"mouthDimpleLeft", nullptr}, Build::one_side, shapes::mouth_dimple},
      {{"mouthDimpleRight", "mouthDimpleLeft"}, Build::mirror, nullptr},
      {{"mouthFrownLeft", nullptr}, Build::one_side, shapes::mouth_frown},
      {{"mouthFrownRight", "mouthFrownLeft"}, Build::mirror, nullptr},
      {{"mouthFunnel", nullptr}, Build::whole_face, shapes::mouth_funnel},
      {{"mouthLeft", nullptr}, Build::one_side, shapes::mouth_left},
      {{"mouthLowerDownLeft", nullptr}, Build::one_side, shapes::mouth_lower_down},
      {{"mouthLowerDownRight", "mouthLowerDownLeft"}, Build::mirror, nullptr},
      {{"mouthPressLeft", nullptr}, Build::one_side, shapes::mouth_press},
      {{"mouthPressRight", "mouthPressLeft"}, Build::mirror, nullptr},
      {{"mouthPucker", nullptr}, Build::whole_face, shapes::mouth_pucker},
      {{"mouthRight", "mouthLeft"}, Build::mirror, nullptr},
      {{"mouthRollLower", nullptr}, Build::whole_face, shapes::mouth_roll_lower},
      {{"mouthRollUpper", nullptr}, Build::whole_face, shapes::mouth_roll_upper},
      {{"mouthShrugLower", nullptr}, Build::whole_face, shapes::mouth_shrug_lower},
      {{"mouthShrugUpper", nullptr}, Build::whole_face, shapes::mouth_shrug_upper},
      {{"mouthSmileLeft", nullptr}, Build::one_side, shapes::mouth_smile},
      {{"mouthSmileRight", "mouthSmileLeft"}, Build::mirror, nullptr},
      {{"mouthStretchLeft", nullptr}, Build::one_side, shapes::mouth_stretch},
      {{"mouthStretchRight", "mouthStretchLeft"}, Build::mirror, nullptr},
      {{"mouthUpperUpLeft", nullptr}, Build::one_side, shapes::mouth_upper_up},
      {{"mouthUpperUpRight", "mouthUpperUpLeft"}, Build::mirror, nullptr},
      {{"noseFlare", nullptr}, Build::both_halves, shapes::nose_flare_half},
      {{"noseSneerLeft", nullptr}, Build::one_side, shapes::nose_sneer},
      {{"noseSneerRight", "noseSneerLeft"}, Build::mirror, nullptr},
  };
  return table;
}

// The eye corners of an adult face lie about 90 mm apart; a mesh far from that is in other units
// and would get expressions of the wrong size.
constexpr double kFewestEyeCornerMm = 60.0;
constexpr double kMostEyeCornerMm = 130.0;

// Measures the straight distance between ibug 37 and 46 on the mesh as given, before it is
// symmetrised. A face of 90 mm stored in metres gives 0.09 and one in centimetres gives 9, and
// both are turned down.
void check_millimetres(const IbugMesh& mesh) {
  const auto corner = [&](int ibug) {
    const auto found = mesh.ibug_vertices.find(ibug);
    // Looked up with find so that a missing point is reported as std::invalid_argument with its
    // number, instead of the std::out_of_range that at() would throw.
    if (found == mesh.ibug_vertices.end()) {
      throw std::invalid_argument("ibug point " + std::to_string(ibug) + " has no vertex");
    }
    // What is returned is an Eigen expression that still reads from mesh.shape, not a copied
    // vector, so it must not outlive the mesh.
    return mesh.shape.segment<3>(3 * static_cast<Eigen::Index>(found->second)).cast<double>();
  };
  const double distance = (corner(46) - corner(37)).norm();
  // Written as a negated range so that a NaN distance, which fails both comparisons, is rejected
  // too. Exactly 60 and exactly 130 pass.
  if (!(distance >= kFewestEyeCornerMm && distance <= kMostEyeCornerMm)) {
    throw std::invalid_argument("the outer eye corners lie " + std::to_string(distance) +
                                " units apart, not the 60..130 mm of a face in millimetres, "
                                "which the localized expressions are sized for");
  }
}

// Evaluates the shape at each vertex on its own, from the vertex's position and its share of the
// jaw's motion. The result is laid out like the mesh's shape, with vertex k at entries 3k to 3k +
// 2, and is rounded to float only when stored.
Eigen::VectorXf shape_column(const FeatureFrames& frames, shapes::Shape shape) {
  const Eigen::Index vertex_count = frames.shape.size() / 3;
  Eigen::VectorXf column(frames.shape.size());
  for (Eigen::Index k = 0; k < vertex_count; ++k) {
    const shapes::VertexSample sample{frames.vertex(static_cast<int>(k)), frames.lower_face[k]};
    column.segment<3>(3 * k) = shape(frames, sample).cast<float>();
  }
  return column;
}

}  // namespace

// Copies the public half of the recipes once, on the first call, so entry j here describes column
// j of the basis.
const std::vector<LocalizedExpression>& localized_expression_table() {
  static const std::vector<LocalizedExpression> table = [] {
    std::vector<LocalizedExpression> expressions;
    for (const ExpressionRecipe& recipe : recipes()) {
      expressions.push_back(recipe.expression);
    }
    return expressions;
  }();
  return table;
}

LocalizedExpressions make_localized_expressions(const IbugMesh& mesh, const VertexMirror& mirror) {
  // The map has one entry per vertex and the shape three numbers, so 1000 entries go with a shape
  // of 3000. This comes before the symmetrising, the first step that uses the map.
  if (static_cast<Eigen::Index>(mirror.size()) * 3 != mesh.shape.size()) {
    throw std::invalid_argument("the mirror map has " + std::to_string(mirror.size()) +
                                " vertices, the mesh " + std::to_string(mesh.shape.size() / 3));
  }
  check_millimetres(mesh);
  // Only the shape is replaced in the copy; the ibug points keep the vertex indices they have in
  // the caller's mesh.
  IbugMesh symmetric = mesh;
  symmetric.shape = symmetrised_shape(mesh.shape, mirror);
  const FeatureFrames frames = measure_feature_frames(symmetric);
  LocalizedExpressions result;
  // Eigen's resize leaves the entries uninitialised, so each case of the switch below has to
  // assign its whole column.
  result.basis.resize(mesh.shape.size(), static_cast<Eigen::Index>(recipes().size()));
  std::map<std::string, Eigen::Index> column_of;
  for (const ExpressionRecipe& recipe : recipes()) {
    // The number of names so far is the index of the column being built, which is why the name is
    // appended only at the end of the pass.
    const auto column = static_cast<Eigen::Index>(result.names.size());
    switch (recipe.build) {
      case Build::one_side:
        result.basis.col(column) = shape_column(frames, recipe.shape);
        break;
      case Build::mirror:
        // The source column is found by name; at() throws std::out_of_range if that entry has not
        // been built yet.
        result.basis.col(column) = reflected_displacement(
            result.basis.col(column_of.at(recipe.expression.mirror_of)), mirror);
        break;
      case Build::whole_face:
        result.basis.col(column) =
            symmetrised_displacement(shape_column(frames, recipe.shape), mirror);
        break;
      case Build::both_halves: {
        const Eigen::VectorXf half = shape_column(frames, recipe.shape);
        // The halves are added, not averaged: a vertex moved 2 mm by the half whose mirror vertex
        // it leaves still gives 2 mm on both sides. A vertex on the midplane that is its own
        // mirror image gets its y and z motion twice, while x cancels.
        result.basis.col(column) = half + reflected_displacement(half, mirror);
        break;
      }
    }
    column_of[recipe.expression.name] = column;
    result.names.emplace_back(recipe.expression.name);
  }
  return result;
}

}  // namespace facefit::tools
