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

inline tools::EosModelFiles sfm_files() {
  return {sfm_file("sfm_shape_3448.bin"), sfm_file("expression_blendshapes_3448.bin"),
          sfm_file("ibug_to_sfm.txt"), sfm_file("sfm_model_contours.json")};
}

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
