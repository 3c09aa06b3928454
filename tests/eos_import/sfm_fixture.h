#pragma once

#include <memory>
#include <string>

#include "eos_import/eos_landmark_files.h"
#include "eos_import/eos_model_import.h"
#include "landmarks/mesh_landmarks.h"

// The public Surrey Face Model from models/surrey-face-model/, imported once per test binary.
namespace facefit::testing {

inline std::string sfm_file(const std::string& name) {
  return std::string(FACEFIT_EOS_SFM_DIR) + "/" + name;
}

// The files as `facefit import-eos` reads them for the chosen expressions: the localized ones (the
// default model's) with the symmetry file, or the six blendshapes; the mapped points moved by the
// default model's offsets either way.
inline tools::EosModelFiles sfm_files(
    tools::ExpressionSource expressions = tools::ExpressionSource::localized) {
  tools::EosModelFiles files;
  files.shape_path = sfm_file("sfm_shape_3448.bin");
  files.mapping_path = sfm_file("ibug_to_sfm.txt");
  files.contours_path = sfm_file("sfm_model_contours.json");
  files.offsets_path = sfm_file("ibug_to_sfm_offsets.txt");
  files.expressions = expressions;
  if (expressions == tools::ExpressionSource::localized) {
    files.symmetry_path = sfm_file("sfm_reference_symmetry.txt");
  } else {
    files.blendshapes_path = sfm_file("expression_blendshapes_3448.bin");
  }
  return files;
}

// The SFM with its localized expressions, as the default model has them.
inline const tools::EosImport& imported_sfm() {
  static const tools::EosImport imported = tools::import_eos_model(sfm_files());
  return imported;
}

inline std::shared_ptr<const FaceModel> sfm_model() {
  static const auto model = std::make_shared<const FaceModel>(imported_sfm().model);
  return model;
}

// A mesh of the SFM (3V, such as a true mesh) with the SFM's ibug mapping.
// The mapping and outline files are read once.
inline tools::IbugMesh sfm_ibug_mesh(const Eigen::VectorXf& shape) {
  static const tools::IbugMesh mean =
      tools::read_eos_ibug_mesh(sfm_files(), sfm_model()->mean_shape, sfm_model()->triangles);
  tools::IbugMesh mesh = mean;
  mesh.shape = shape;
  return mesh;
}

}  // namespace facefit::testing
