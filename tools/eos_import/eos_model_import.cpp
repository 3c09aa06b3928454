/*
 * Converts a face model stored in eos's archive format, together with its landmark, outline,
 * symmetry and offset files, into the library's FaceModel. The options are checked before a file
 * is opened; then the shape archive gives the vertex count that the later size and index checks
 * are measured against. The mean and triangles, once checked, form the mesh on which the landmark
 * points, the localized expressions and the outline bands are built. Blendshapes, when chosen
 * instead, are copied in as columns without using that mesh. Exceptions from the geometry code are
 * rethrown with the path of the file held responsible, and the finished model must pass the
 * contract check before it is returned.
 */
#include "eos_import/eos_model_import.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "eos_import/eos_archive.h"
#include "eos_import/eos_landmark_files.h"
#include "eos_import/eos_symmetry_file.h"
#include "expressions/localized_expressions.h"
#include "expressions/mesh_symmetry.h"
#include "expressions/model_expression_names.h"
#include "landmarks/mesh_landmarks.h"
#include "model/model_contract.h"

namespace facefit::tools {
namespace {

// The mean is a flat vector with three values per vertex, so 432 values give 144 vertices. Zero
// needs its own test because 0 % 3 is 0 and an empty mean would pass as a mesh.
std::int32_t vertex_count_of(const eos::PcaModel& shape, const std::string& path) {
  if (shape.mean.size() == 0 || shape.mean.size() % 3 != 0) {
    throw std::runtime_error(path + ": the shape model's mean has " +
                             std::to_string(shape.mean.size()) + " values, not three per vertex");
  }
  // One basis row per mean value and one eigenvalue per column: identity_basis relies on both,
  // since it takes its column count from the eigenvalues and scales column j by eigenvalue j.
  if (shape.orthonormal_basis.rows() != shape.mean.size() ||
      shape.eigenvalues.size() != shape.orthonormal_basis.cols()) {
    throw std::runtime_error(path + ": the shape basis is " +
                             std::to_string(shape.orthonormal_basis.rows()) + " x " +
                             std::to_string(shape.orthonormal_basis.cols()) + " with " +
                             std::to_string(shape.eigenvalues.size()) +
                             " eigenvalues for a mean of " + std::to_string(shape.mean.size()));
  }
  return static_cast<std::int32_t>(shape.mean.size() / 3);
}

// Everything the import computes with comes from these values: a NaN or an infinity among them
// would reach the landmark geometry, which turns lengths into counts.
void check_finite(const Eigen::Ref<const Eigen::MatrixXf>& values, const std::string& path,
                  const std::string& what) {
  // allFinite is false as soon as one coefficient is NaN or infinite, and it is true for a block
  // without columns, so a source with no components passes.
  if (!values.allFinite()) {
    throw std::runtime_error(path + ": " + what + " holds a value that is not finite");
  }
}

// Looks only at the first `components` eigenvalues, the ones that are imported; a bad value
// further on does not stop the import. It has to run before the square roots in identity_basis,
// where a negative eigenvalue would become NaN.
void check_eigenvalues(const eos::PcaModel& shape, int components, const std::string& path) {
  for (int j = 0; j < components; ++j) {
    const float eigenvalue = shape.eigenvalues[j];
    if (!std::isfinite(eigenvalue)) {
      throw std::runtime_error(path + ": eigenvalue " + std::to_string(j) + " is not finite");
    }
    // A variance of 0 is a component that never moves the mesh: a zero column.
    if (eigenvalue < 0.0f) {
      throw std::runtime_error(path + ": eigenvalue " + std::to_string(j) + " is negative (" +
                               std::to_string(eigenvalue) + ")");
    }
  }
}

// Scales each PCA column by the square root of its eigenvalue: with eigenvalue 4 the column is
// doubled, so coefficient 1 moves the mesh by 2 units along the eigenvector. The result has
// kImportedIdentityColumns columns whatever the source holds; a source with 60 components fills
// 0..59 and leaves 60..99 zero.
Eigen::MatrixXf identity_basis(const eos::PcaModel& shape, const std::string& path) {
  const int components =
      std::min<int>(kImportedIdentityColumns, static_cast<int>(shape.eigenvalues.size()));
  check_finite(shape.mean, path, "the shape model's mean");
  // leftCols needs `components` not to exceed the basis's columns; vertex_count_of has already
  // matched the column count to the eigenvalue count.
  check_finite(shape.orthonormal_basis.leftCols(components), path, "the shape basis");
  check_eigenvalues(shape, components, path);
  Eigen::MatrixXf basis = Eigen::MatrixXf::Zero(shape.mean.size(), kImportedIdentityColumns);
  for (int j = 0; j < components; ++j) {
    basis.col(j) = shape.orthonormal_basis.col(j) * std::sqrt(shape.eigenvalues[j]);
  }
  return basis;
}

// Copies the deformations unscaled, one per column in file order. Blendshapes beyond the last
// column are neither copied nor checked.
Eigen::MatrixXf expression_basis(const std::vector<eos::Blendshape>& blendshapes, Eigen::Index rows,
                                 const std::string& path) {
  Eigen::MatrixXf basis = Eigen::MatrixXf::Zero(rows, kImportedExpressionColumns);
  const int columns =
      std::min<int>(kImportedExpressionColumns, static_cast<int>(blendshapes.size()));
  for (int j = 0; j < columns; ++j) {
    // The size must be settled before the column assignment below, because Eigen does not resize a
    // column of a matrix to fit its source.
    if (blendshapes[j].deformation.size() != rows) {
      throw std::runtime_error(path + ": blendshape " + std::to_string(j) + " (\"" +
                               blendshapes[j].name + "\") has " +
                               std::to_string(blendshapes[j].deformation.size()) +
                               " values, the mesh " + std::to_string(rows));
    }
    check_finite(blendshapes[j].deformation, path,
                 "blendshape " + std::to_string(j) + " (\"" + blendshapes[j].name + "\")");
    basis.col(j) = blendshapes[j].deformation;
  }
  return basis;
}

// Copies the triangles after checking each index against 0..vertex_count-1, so that later code can
// look up vertices through them without a check of its own. For 144 vertices, index 143 passes and
// 144 is refused.
std::vector<Triangle> mesh_triangles(const eos::PcaModel& shape, std::int32_t vertex_count,
                                     const std::string& path) {
  std::vector<Triangle> triangles;
  for (std::size_t t = 0; t < shape.triangles.size(); ++t) {
    const auto& triangle = shape.triangles[t];
    for (const std::int32_t index : triangle) {
      if (index < 0 || index >= vertex_count) {
        throw std::runtime_error(path + ": triangle " + std::to_string(t) + " names vertex " +
                                 std::to_string(index) + ", outside 0.." +
                                 std::to_string(vertex_count - 1));
      }
    }
    triangles.push_back({triangle[0], triangle[1], triangle[2]});
  }
  if (triangles.empty()) {
    throw std::runtime_error(path + ": the shape model has no triangles");
  }
  return triangles;
}

// The texture coordinates as float pairs, one per vertex (none when the source has another
// count). A coordinate beyond float's range has no float to become.
std::vector<VertexPair> vertex_pairs(const eos::MorphableModel& source, std::int32_t vertex_count,
                                     const std::string& path) {
  std::vector<VertexPair> pairs;
  // A differing count is not an error: the model goes on without pairs, since there is no telling
  // which coordinate belongs to which vertex.
  if (source.texture_coordinates.size() != static_cast<std::size_t>(vertex_count)) {
    return pairs;
  }
  for (std::size_t k = 0; k < source.texture_coordinates.size(); ++k) {
    const auto& uv = source.texture_coordinates[k];
    for (const double coordinate : uv) {
      // Written as a negated <= so that NaN is refused too, as each comparison with NaN is false.
      // A double such as 1e39 is finite but above float's maximum of about 3.4e38, and is refused
      // before the cast.
      if (!(std::abs(coordinate) <= std::numeric_limits<float>::max())) {
        throw std::runtime_error(path + ": texture coordinate " + std::to_string(k) + " is " +
                                 std::to_string(coordinate) + ", not a finite float");
      }
    }
    pairs.push_back({static_cast<float>(uv[0]), static_cast<float>(uv[1])});
  }
  return pairs;
}

// The blendshapes' own names where they are valid, unique names; "" for the rest and for the
// columns beyond them.
std::vector<std::string> blendshape_names(const std::vector<eos::Blendshape>& blendshapes) {
  std::vector<std::string> names(kImportedExpressionColumns);
  for (int j = 0; j < kImportedExpressionColumns && j < static_cast<int>(blendshapes.size()); ++j) {
    const std::string& name = blendshapes[static_cast<std::size_t>(j)].name;
    // A rejected name leaves its slot empty instead of being skipped, which keeps names[j] in step
    // with basis column j. Of two equal names the first keeps it and the later column stays
    // unnamed.
    if (is_expression_name(name) && std::find(names.begin(), names.end(), name) == names.end()) {
      names[static_cast<std::size_t>(j)] = name;
    }
  }
  return names;
}

// Needs files.symmetry_path to be set, which check_expression_files ensures before
// import_eos_model gets here. The two try blocks are separate so that a bad pairing is reported
// against the symmetry file and a mesh that cannot carry the expressions against the shape file.
LocalizedExpressions localized_expressions(const EosModelFiles& files, const IbugMesh& mesh) {
  const auto vertex_count = static_cast<int>(mesh.shape.size() / 3);
  const std::string& path = *files.symmetry_path;
  VertexMirror mirror;
  try {
    // The file may list fewer vertices than the mesh has, hence the extension step. The reader's
    // own errors are std::runtime_error with the path already in front, so they pass the handler
    // below unchanged.
    mirror = extend_mirror_to_mesh(eos::read_vertex_symmetry(path, vertex_count), mesh.triangles,
                                   vertex_count);
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(path + ": " + error.what());
  }
  try {
    return make_localized_expressions(mesh, mirror);
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(files.shape_path +
                             ": cannot build the localized expressions: " + error.what());
  }
}

// A file that the chosen expressions would not read is an error, not silently ignored. Choosing
// blendshapes without giving a file is allowed and leads to zero columns.
void check_expression_files(const EosModelFiles& files) {
  if (files.expressions == ExpressionSource::localized) {
    if (!files.symmetry_path) {
      throw std::runtime_error(
          "the localized expressions need the vertex symmetry file (sfm_reference_symmetry.txt)");
    }
    if (files.blendshapes_path) {
      throw std::runtime_error(*files.blendshapes_path +
                               ": blendshapes are read only for the blendshape expressions");
    }
  } else if (files.symmetry_path) {
    throw std::runtime_error(*files.symmetry_path +
                             ": the symmetry file is read only for the localized expressions");
  }
}

void check_vertex(int vertex, std::int32_t vertex_count, const std::string& path,
                  const std::string& what) {
  if (vertex < 0 || vertex >= vertex_count) {
    throw std::runtime_error(path + ": " + what + " is vertex " + std::to_string(vertex) +
                             ", outside the mesh's 0.." + std::to_string(vertex_count - 1));
  }
}

}  // namespace

// Checks the mapping, then the outline, and applies the offsets last, because ibug_points_moved_by
// is handed the mesh with its vertices already known to be in range. The caller's mean must hold
// three values per vertex; its size alone sets the range.
IbugMesh read_eos_ibug_mesh(const EosModelFiles& files, const Eigen::VectorXf& mean,
                            const std::vector<Triangle>& triangles) {
  const auto vertex_count = static_cast<std::int32_t>(mean.size() / 3);
  IbugMesh mesh{mean, triangles, eos::read_ibug_vertex_mapping(files.mapping_path), {}, {}, {}};
  for (const auto& [point, vertex] : mesh.ibug_vertices) {
    check_vertex(vertex, vertex_count, files.mapping_path, "ibug point " + std::to_string(point));
  }
  // The mapping reader accepts a table with some points left out, so a gap among the points the
  // constructions read has to be found here.
  for (const int point : ibug_points_needing_vertices()) {
    if (mesh.ibug_vertices.count(point) == 0) {
      throw std::runtime_error(files.mapping_path + ": maps no vertex to ibug point " +
                               std::to_string(point) + ", which the landmarks are built from");
    }
  }
  const eos::OutlineVertices outline = eos::read_outline_vertices(files.contours_path);
  for (const auto* side : {&outline.right, &outline.left}) {
    if (side->size() < 2) {
      throw std::runtime_error(files.contours_path +
                               ": an outline side has fewer than two vertices");
    }
    for (const int vertex : *side) {
      check_vertex(vertex, vertex_count, files.contours_path, "an outline vertex");
    }
  }
  mesh.right_outline = outline.right;
  mesh.left_outline = outline.left;
  if (files.offsets_path) {
    try {
      mesh.moved_ibug_points =
          ibug_points_moved_by(mesh, eos::read_ibug_offsets(*files.offsets_path));
    } catch (const std::invalid_argument& error) {
      throw std::runtime_error(*files.offsets_path + ": " + error.what());
    }
  }
  return mesh;
}

// Runs the steps in an order that later ones depend on: option check, shape archive, bases and
// triangles, landmark mesh, expressions, bindings, contract.
EosImport import_eos_model(const EosModelFiles& files) {
  check_expression_files(files);
  const eos::MorphableModel source = eos::read_morphable_model(files.shape_path);
  const eos::PcaModel& shape = source.shape_model;
  const std::int32_t vertex_count = vertex_count_of(shape, files.shape_path);
  std::vector<eos::Blendshape> blendshapes;
  if (files.blendshapes_path) {
    blendshapes = eos::read_blendshapes(*files.blendshapes_path);
  }

  EosImport result;
  result.source_version = source.version;
  result.source_identity_components = static_cast<int>(shape.eigenvalues.size());
  result.source_blendshapes = static_cast<int>(blendshapes.size());
  // Capped, unlike the source count above: a source with 150 components reports 150 there and 100
  // here.
  result.identity_components =
      std::min<int>(kImportedIdentityColumns, static_cast<int>(shape.eigenvalues.size()));
  result.expressions = files.expressions;
  FaceModel& model = result.model;
  model.mean_shape = shape.mean;
  model.identity_basis = identity_basis(shape, files.shape_path);
  model.triangles = mesh_triangles(shape, vertex_count, files.shape_path);
  model.aux_vertex_pairs = vertex_pairs(source, vertex_count, files.shape_path);

  // Must follow identity_basis and mesh_triangles, which have by now refused a mean that is not
  // finite and triangles that point outside the mesh; the landmark geometry computes with both.
  const IbugMesh mesh = read_eos_ibug_mesh(files, model.mean_shape, model.triangles);
  result.moved_ibug_points = static_cast<int>(mesh.moved_ibug_points.size());
  if (files.expressions == ExpressionSource::localized) {
    LocalizedExpressions expressions = localized_expressions(files, mesh);
    model.expression_basis = std::move(expressions.basis);
    result.expression_names = std::move(expressions.names);
    // Counted on the model's basis, as expressions.basis has been moved from.
    result.expression_components = static_cast<int>(model.expression_basis.cols());
  } else {
    // Without a blendshapes file the list is empty, so the loop inside does not run and the path,
    // used just for messages, is not needed.
    model.expression_basis =
        expression_basis(blendshapes, shape.mean.size(), files.blendshapes_path.value_or(""));
    result.expression_names = blendshape_names(blendshapes);
    result.expression_components =
        std::min<int>(kImportedExpressionColumns, static_cast<int>(blendshapes.size()));
  }
  // The inner bindings are built from the mapped vertices, the outline bands from the outline
  // vertices: a failure of either is the fault of the file that chose those vertices, unless the
  // mesh itself is damaged.
  try {
    model.fixed_bindings = ibug_fixed_bindings(mesh);
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(files.mapping_path + ": " + error.what());
  }
  try {
    model.contour_candidates = ibug_outline_candidates(mesh);
  } catch (const DamagedMesh& error) {
    // Handlers are tried in order, so DamagedMesh stands before std::invalid_argument; placed
    // after it, a type derived from that class would be blamed on the outline file.
    throw std::runtime_error(files.shape_path + ": " + error.what());
  } catch (const std::invalid_argument& error) {
    throw std::runtime_error(files.contours_path + ": " + error.what());
  }
  // Comes last because it judges the assembled model, with bases, bindings and outline candidates
  // all in place.
  if (const auto violation = model_contract_violation(model)) {
    throw std::runtime_error(files.shape_path +
                             ": the converted model cannot be fitted: " + *violation);
  }
  return result;
}

}  // namespace facefit::tools
