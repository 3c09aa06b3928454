// Writes a small model file with the library's own encoder, for checking the Python reader.
//
//   write_reference_model PATH PAIR_FLAG
//
// Every block is present (the pair block only when PAIR_FLAG is non-zero, with that flag value):
// V = 5, T = 3, Ki = 4, Ke = 2, C = 2, B = 3, L = 2 (lists of 1 and 3 candidates), A = 1.
// The values are multiples of 1/16 given by reference_value, so any reader can rebuild them
// exactly; the Python tests hold the same formula.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "synthesis/model_file_writer.h"

namespace {

// An integer in -14..14 over 16: exact in float32.
float reference_value(int index, int salt) {
  return static_cast<float>((index * 7 + salt) % 29 - 14) * 0.0625f;
}

void fill(Eigen::MatrixXf& matrix, int rows, int cols, int salt) {
  matrix.resize(rows, cols);
  for (int i = 0; i < rows * cols; ++i) {
    matrix.data()[i] = reference_value(i, salt);  // column-major storage order
  }
}

facefit::SurfacePoint reference_point(int record, int vertex_count) {
  return {reference_value(record, 8), reference_value(record, 9), record % vertex_count,
          (record + 1) % vertex_count, (record + 3) % vertex_count};
}

facefit::FaceModel reference_model() {
  constexpr int kVertices = 5;
  facefit::FaceModel model;
  model.mean_shape.resize(3 * kVertices);
  for (int i = 0; i < 3 * kVertices; ++i) {
    model.mean_shape[i] = reference_value(i, 1);
  }
  fill(model.identity_basis, 3 * kVertices, 4, 2);
  fill(model.expression_basis, 3 * kVertices, 2, 3);
  fill(model.aux_vertex_matrix, kVertices, 2, 4);
  model.aux_mean.resize(3 * kVertices);
  for (int i = 0; i < 3 * kVertices; ++i) {
    model.aux_mean[i] = reference_value(i, 5);
  }
  fill(model.aux_basis, 3 * kVertices, 1, 6);
  for (int k = 0; k < kVertices; ++k) {
    model.aux_vertex_pairs.push_back({reference_value(2 * k, 7), reference_value(2 * k + 1, 7)});
  }
  for (int t = 0; t < 3; ++t) {
    model.triangles.push_back({t, (t + 1) % kVertices, (t + 2) % kVertices});
  }
  int record = 0;
  for (int b = 0; b < 3; ++b) {
    model.fixed_bindings.push_back(reference_point(record++, kVertices));
  }
  for (int list_size : {1, 3}) {
    facefit::ContourCandidates list;
    for (int m = 0; m < list_size; ++m) {
      list.push_back(reference_point(record++, kVertices));
    }
    model.contour_candidates.push_back(list);
  }
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: write_reference_model PATH PAIR_FLAG\n");
    return 2;
  }
  try {
    facefit::FaceModel model = reference_model();
    facefit::tools::ModelFileOptions options;
    options.aux_pair_flag = std::atoi(argv[2]);
    if (options.aux_pair_flag == 0) {
      model.aux_vertex_pairs.clear();
    }
    facefit::tools::write_face_model(argv[1], model, options);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "write_reference_model: %s\n", error.what());
    return 1;
  }
  return 0;
}
