#pragma once

#include <optional>
#include <string>

#include "landmarks/mesh_landmarks.h"
#include "model/face_model.h"

// A morphable model in eos's file format, converted into the library's face model.
namespace facefit::tools {

struct EosModelFiles {
  std::string shape_path;                       // eos MorphableModel archive (sfm_shape_3448.bin)
  std::optional<std::string> blendshapes_path;  // eos blendshapes archive, optional
  std::string mapping_path;                     // ibug -> vertex TOML (ibug_to_sfm.txt)
  std::string contours_path;                    // outline vertices JSON (sfm_model_contours.json)
};

// What the importer did, for the command to report.
struct EosImport {
  FaceModel model;
  int identity_components = 0;         // columns filled from the source's PCA (the rest are zero)
  int expression_components = 0;       // columns filled from the blendshapes (the rest are zero)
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
// count. Expression: the blendshapes in columns 0.., zero beyond; without blendshapes all 48 are
// zero. Landmarks: built on the mean shape by the ibug constructions (ibug68_constructions.h).
// The texture coordinates become the per-vertex pairs.
// Throws std::runtime_error "<file>: <reason>" for a file that cannot be read, a shape or
// blendshape whose size does not match the mesh, a triangle or mapped vertex outside the mesh, an
// ibug point the constructions need that the mapping lacks, or a negative eigenvalue.
EosImport import_eos_model(const EosModelFiles& files);

// A mesh of the model (such as a fitted or true mesh, 3V) with the ibug mapping and outline
// vertices of the files, checked against the mesh as import_eos_model checks them.
IbugMesh read_eos_ibug_mesh(const EosModelFiles& files, const Eigen::VectorXf& shape,
                            const std::vector<Triangle>& triangles);

}  // namespace facefit::tools
