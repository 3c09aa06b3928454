// make_fuzz_seeds <directory>: writes the seed corpora of the fuzzers, <directory>/model_loader,
// <directory>/frame and <directory>/eos_archive, from the synthetic generators. One file per seed,
// named after what it holds.
#include <cstdio>
#include <exception>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "eos_import/eos_archive.h"
#include "eos_import/eos_grid_model.h"
#include "frame_input.h"
#include "fuzz_scene.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/synthetic_face_model.h"

namespace {

using facefit::FaceModel;
using facefit::fuzz::FrameInputWriter;
using facefit::fuzz::ValueKind;
using Bytes = std::vector<std::uint8_t>;

void write_seed(const std::string& directory, const std::string& name, const Bytes& bytes) {
  const std::string path = directory + "/" + name;
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
      std::fclose(file) != 0) {
    throw std::runtime_error(path + ": cannot write");
  }
}

Bytes int32_bytes(std::initializer_list<std::int32_t> values) {
  Bytes bytes;
  for (std::int32_t value : values) {
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), raw, raw + sizeof value);
  }
  return bytes;
}

void write_model_seeds(const std::string& directory) {
  using facefit::tools::encode_face_model;
  const FaceModel tiny = facefit::fuzz::tiny_fittable_model(false);
  const FaceModel tiny_aux = facefit::fuzz::tiny_fittable_model(true);
  write_seed(directory, "tiny-fittable", encode_face_model(tiny));
  write_seed(directory, "tiny-fittable-aux-blocks", encode_face_model(tiny_aux));
  write_seed(directory, "tiny-fittable-pair-flag-7", encode_face_model(tiny_aux, {0, 7}));

  facefit::tools::SyntheticModelOptions options;
  options.vertex_count = facefit::tools::kMinSyntheticVertexCount;
  options.include_aux_blocks = true;
  const Bytes synthetic = encode_face_model(facefit::tools::make_synthetic_face_model(options));
  write_seed(directory, "synthetic-200-aux-blocks", synthetic);
  write_seed(directory, "synthetic-200-truncated",
             Bytes(synthetic.begin(), synthetic.begin() + synthetic.size() / 2));

  // The smallest file the loader accepts: V = 1 and every count 0 (28 + 12 + 4 + 4 + 4 bytes).
  Bytes minimal = int32_bytes({0, 1, 0, 0, 0, 0, 0});
  const Bytes zero_vertex(12, 0);
  minimal.insert(minimal.end(), zero_vertex.begin(), zero_vertex.end());
  const Bytes counts = int32_bytes({0, 0, 0});
  minimal.insert(minimal.end(), counts.begin(), counts.end());
  write_seed(directory, "minimal", minimal);
  write_seed(directory, "format-1", int32_bytes({1, 1, 0, 0, 0, 0, 0}));

  // A second contour list with no candidates: rejected before the later blocks.
  FaceModel empty_list = tiny;
  empty_list.contour_candidates[1].clear();
  write_seed(directory, "empty-contour-list", encode_face_model(empty_list));

  // Non-finite values where the fit reads them: the loader takes such files, the contract and
  // FIT_EXP_Create refuse them.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  FaceModel nan_mean = tiny;
  nan_mean.mean_shape[1] = nan;
  write_seed(directory, "nan-mean-shape", encode_face_model(nan_mean));
  FaceModel infinite_identity = tiny;
  infinite_identity.identity_basis(0, 99) = -infinity;
  write_seed(directory, "infinite-identity-basis", encode_face_model(infinite_identity));
  FaceModel nan_expression = tiny;
  nan_expression.expression_basis(2, 0) = nan;
  write_seed(directory, "nan-expression-basis", encode_face_model(nan_expression));
  FaceModel nan_binding = tiny;
  nan_binding.fixed_bindings[0].u = nan;
  write_seed(directory, "nan-binding-u", encode_face_model(nan_binding));
  FaceModel infinite_candidate = tiny;
  infinite_candidate.contour_candidates[36].back().v = infinity;
  write_seed(directory, "infinite-candidate-v", encode_face_model(infinite_candidate));
  // A header that already breaks the contract (99 identity columns), with a body to match.
  FaceModel identity_99 = tiny;
  identity_99.identity_basis.conservativeResize(Eigen::NoChange, 99);
  write_seed(directory, "identity-count-99", encode_face_model(identity_99));
}

void write_frame_seeds(const std::string& directory) {
  const auto& scene = facefit::fuzz::frame_scene();
  for (std::size_t base = 0; base < scene.frames.size(); ++base) {
    const int index = static_cast<int>(base);
    write_seed(directory, "raw-" + std::to_string(base),
               FrameInputWriter(index, 0).raw_inputs(scene.frames[base]).bytes());
    write_seed(directory, "unchanged-" + std::to_string(base), FrameInputWriter(index, 1).bytes());
  }
  // Special values in the intrinsics and in single points.
  const struct {
    const char* name;
    int field;
    ValueKind kind;
  } single_edits[] = {
      {"fx-nan", 2, ValueKind::quiet_nan},
      {"fy-infinity", 3, ValueKind::plus_infinity},
      {"cx-zero", 4, ValueKind::plus_zero},
      {"fx-subnormal", 2, ValueKind::smallest_subnormal},
      {"fx-largest", 2, ValueKind::largest},
      {"point0-y-nan", 7, ValueKind::quiet_nan},
      {"point50-x-minus-infinity", 106, ValueKind::minus_infinity},
      {"point36-y-minus-largest", 79, ValueKind::minus_largest},
      {"fy-zero", 3, ValueKind::plus_zero},
  };
  for (const auto& edit : single_edits) {
    write_seed(directory, edit.name,
               FrameInputWriter(0, 1).field(edit.field).value(edit.kind).bytes());
  }
  // A landmark below 2^31 pixels: its row saturates, and the face box must not wrap back to the
  // size of the face.
  write_seed(directory, "point0-y-beyond-int32",
             FrameInputWriter(0, 1).field(7).raw_value(3e9f).bytes());
  // A negative focal length, and one landmark at (0, 0), the common "not detected" value.
  write_seed(directory, "fx-negative", FrameInputWriter(0, 1).field(2).raw_value(-800.0f).bytes());
  write_seed(directory, "point60-at-origin",
             FrameInputWriter(0, 1)
                 .field(6 + 2 * 60)
                 .value(ValueKind::plus_zero)
                 .field(7 + 2 * 60)
                 .value(ValueKind::plus_zero)
                 .bytes());
  // Scaled-orthographic selection: cx = cy = 0 and fy a copy of fx.
  write_seed(directory, "orthographic-switch",
             FrameInputWriter(0, 1)
                 .field(4)
                 .value(ValueKind::plus_zero)
                 .field(5)
                 .value(ValueKind::minus_zero)
                 .field(3)
                 .value(ValueKind::copy_field, 2)
                 .bytes());
  // Every point the same: a zero-size face, and one at a huge coordinate.
  write_seed(directory, "all-points-equal",
             FrameInputWriter(0, 2).raw_value(320.0f).raw_value(240.0f).bytes());
  write_seed(directory, "all-points-equal-largest",
             FrameInputWriter(1, 2).value(ValueKind::largest).value(ValueKind::largest).bytes());
  // The whole face scaled: tiny, huge (rejected by size), and just inside the accepted sizes.
  write_seed(directory, "face-scaled-down",
             FrameInputWriter(0, 3)
                 .value(ValueKind::scaled, 128 - 20)
                 .raw_value(0.0f)
                 .raw_value(0.0f)
                 .bytes());
  write_seed(directory, "face-scaled-up",
             FrameInputWriter(0, 3)
                 .value(ValueKind::scaled, 128 + 40)
                 .raw_value(0.0f)
                 .raw_value(0.0f)
                 .bytes());
  write_seed(directory, "face-scaled-near-limit",
             FrameInputWriter(0, 3).raw_value(2000.0f).raw_value(0.0f).raw_value(0.0f).bytes());
}

// The grid model in every class version eos writes, with the optional parts each version adds,
// and a blendshapes archive of its size.
void write_eos_archive_seeds(const std::string& directory) {
  namespace eos = facefit::tools::eos;
  const Eigen::Index rows = 3 * eos::kGridSize * eos::kGridSize;
  const std::vector<eos::Blendshape> blendshapes = {
      {"smile", Eigen::VectorXf::LinSpaced(rows, 0.0f, 1.0f)},
      {"frown", Eigen::VectorXf::Constant(rows, -0.5f)}};
  for (std::uint32_t version = eos::kFirstMorphableModelVersion;
       version <= eos::kLastMorphableModelVersion; ++version) {
    eos::MorphableModel model = eos::grid_model(version);
    if (version >= 2) {
      model.expression_model = blendshapes;
    }
    if (version >= 3) {
      model.landmark_definitions = std::unordered_map<std::string, int>{{"nose", 3}};
    }
    if (version >= 4) {
      model.texture_triangles = model.shape_model.triangles;
    }
    eos::write_morphable_model(directory + "/grid-version-" + std::to_string(version), model);
  }
  eos::write_blendshapes(directory + "/grid-blendshapes", blendshapes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
    return 2;
  }
  try {
    const std::string root = argv[1];
    std::filesystem::create_directories(root + "/model_loader");
    std::filesystem::create_directories(root + "/frame");
    std::filesystem::create_directories(root + "/eos_archive");
    write_model_seeds(root + "/model_loader");
    write_frame_seeds(root + "/frame");
    write_eos_archive_seeds(root + "/eos_archive");
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_fuzz_seeds: %s\n", error.what());
    return 1;
  }
  return 0;
}
