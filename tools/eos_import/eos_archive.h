#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <Eigen/Core>

// The parts of eos's morphable-model files (cereal binary archives) that the importer reads, in
// the order and with the class versions eos writes them. Our own definitions: only the layout is
// shared with eos.
namespace facefit::tools::eos {

// A PCA model: mean (3V, xyzxyz...), orthonormal basis (3V x n), eigenvalues (n, variances) and
// the triangle list.
struct PcaModel {
  Eigen::VectorXf mean;
  Eigen::MatrixXf orthonormal_basis;
  Eigen::VectorXf eigenvalues;
  std::vector<std::array<std::int32_t, 3>> triangles;
};

// A named 3V displacement of the whole mesh.
struct Blendshape {
  std::string name;
  Eigen::VectorXf deformation;
};

using ExpressionModel = std::variant<PcaModel, std::vector<Blendshape>>;

// eos's MorphableModel, class versions 1..4: version 1 holds the shape and colour models and the
// texture coordinates; 2 adds an optional expression model, 3 optional landmark definitions, 4
// the texture triangles.
struct MorphableModel {
  std::uint32_t version = 4;
  PcaModel shape_model;
  PcaModel color_model;
  std::optional<ExpressionModel> expression_model;
  std::optional<std::unordered_map<std::string, int>> landmark_definitions;
  std::vector<std::array<double, 2>> texture_coordinates;
  std::vector<std::array<std::int32_t, 3>> texture_triangles;
};

constexpr std::uint32_t kFirstMorphableModelVersion = 1;
constexpr std::uint32_t kLastMorphableModelVersion = 4;

// Read a file written by eos's save_model / save_blendshapes. Throw std::runtime_error
// "<path>: <reason>" for a file that cannot be opened, an unknown class version, or an archive
// that ends early or holds impossible sizes.
MorphableModel read_morphable_model(const std::string& path);
std::vector<Blendshape> read_blendshapes(const std::string& path);

// The same formats written, for tests that need small archives of their own. model.version
// chooses the class version written. Throw std::runtime_error when the file cannot be written.
void write_morphable_model(const std::string& path, const MorphableModel& model);
void write_blendshapes(const std::string& path, const std::vector<Blendshape>& blendshapes);

}  // namespace facefit::tools::eos
