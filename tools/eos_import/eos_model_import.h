#pragma once

#include <optional>
#include <string>

#include "landmarks/mesh_landmarks.h"
#include "model/face_model.h"

// A morphable model in eos's file format, converted into the library's face model.
namespace facefit::tools {

// Where the expression columns come from.
enum class ExpressionSource {
  // 48 localised, named expressions built on the mesh (localized_expressions.h); needs the
  // vertex symmetry file.
  localized,
  // The source's blendshapes in columns 0.., zero beyond (the SFM has six whole-face ones);
  // without a blendshapes file all 48 columns are zero.
  blendshapes,
};

struct EosModelFiles {
  std::string shape_path;                       // eos MorphableModel archive (sfm_shape_3448.bin)
  std::optional<std::string> blendshapes_path;  // eos blendshapes archive, for `blendshapes`
  std::string mapping_path;                     // ibug -> vertex TOML (ibug_to_sfm.txt)
  std::string contours_path;                    // outline vertices JSON (sfm_model_contours.json)
  ExpressionSource expressions = ExpressionSource::localized;
  std::optional<std::string> symmetry_path;  // sfm_reference_symmetry.txt, for `localized`
  // Where a detector puts the mapped points, relative to their vertices (TOML [landmark_offsets],
  // ibug_to_sfm_offsets.txt); without it the points lie on their vertices.
  std::optional<std::string> offsets_path;
};

// What the importer did, for the command to report.
struct EosImport {
  FaceModel model;
  int identity_components = 0;  // columns filled from the source's PCA (the rest are zero)
  ExpressionSource expressions = ExpressionSource::localized;
  int expression_components = 0;  // expression columns filled (the rest are zero)
  // One per expression column, "" for a column without a name: the localised expressions'
  // names, or the blendshapes' own where they are valid names (model_expression_names.h).
  std::vector<std::string> expression_names;
  int moved_ibug_points = 0;           // mapped points moved off their vertices by the offsets file
  int source_identity_components = 0;  // the source's own counts; beyond 100 and 48 they are
  int source_blendshapes = 0;          // left out
  std::uint32_t source_version = 0;
};

// The columns of the library's bases.
constexpr int kImportedIdentityColumns = 100;
constexpr int kImportedExpressionColumns = 48;

// Converts the files into a model that meets the fitter's contract. Units stay the source's
// (millimetres for the SFM). Identity: the first 100 PCA components, column j = eigenvector j ·
// sqrt(eigenvalue j) so coefficient 1 is one standard deviation; zero columns beyond the source's
// count. Expression: the 48 localised expressions built on the mean shape, or the blendshapes in
// columns 0.., zero beyond (all 48 zero without a blendshapes file). Landmarks: built on the mean
// shape by the ibug constructions (ibug68_constructions.h) from the mapped points, each moved by
// its offset when the files have offsets (landmark_calibration.h), and the expressions measured
// from the same points. The texture coordinates become the per-vertex pairs.
// Throws std::runtime_error "<file>: <reason>" for a file that cannot be read, a shape or
// blendshape whose size does not match the mesh, a triangle or mapped vertex outside the mesh, an
// ibug point the constructions need that the mapping lacks, an offset of a point the mapping does
// not map, a negative eigenvalue, a symmetry file that does not pair the mesh's vertices, a mesh
// the localised expressions cannot be built on, or a file given that the chosen expressions do
// not read.
EosImport import_eos_model(const EosModelFiles& files);

// The model's mean shape (3V) with the ibug mapping, the moved points of the offsets and the
// outline vertices of the files, checked against the mesh as import_eos_model checks them. A mesh
// of another face of the model (a fitted or true mesh) is this one with its own shape: the moved
// points are found on the mean and move with the mesh.
IbugMesh read_eos_ibug_mesh(const EosModelFiles& files, const Eigen::VectorXf& mean,
                            const std::vector<Triangle>& triangles);

}  // namespace facefit::tools
