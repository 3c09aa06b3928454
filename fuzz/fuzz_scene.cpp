/*
 * Builds two repeatable models: a synthetic face with eight frames whose ground truth comes from
 * seeds 1 to 8, and a four-vertex model filled with random numbers from a fixed seed. frame_scene
 * makes its scene on the first call and hands out the same one afterwards, while
 * tiny_fittable_model builds a fresh model at each call.
 */
#include "fuzz_scene.h"

#include <memory>

#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/seeded_random.h"
#include "synthesis/synthetic_face_model.h"

namespace facefit::fuzz {
namespace {

constexpr std::int32_t kTinyVertexCount = 4;

// Small enough for thousands of fits a second, large enough for a real outline.
constexpr std::int32_t kSceneVertexCount = 200;

FrameScene make_frame_scene() {
  tools::SyntheticModelOptions options;
  options.vertex_count = kSceneVertexCount;
  auto model = std::make_shared<const FaceModel>(tools::make_synthetic_face_model(options));
  FrameScene scene;
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    tools::GroundTruthOptions truth_options;
    // Seeds 7 and 8 are the scaled orthographic ones. As odd seeds get noise of 1.5 and even ones
    // none, each projection appears both with and without noise.
    truth_options.scaled_orthographic = seed > 6;
    const tools::GroundTruth truth = tools::random_ground_truth(*model, seed, truth_options);
    const tools::PixelNoise noise{seed % 2 == 0 ? 0.0 : 1.5, seed};
    scene.frames.push_back(tools::synthesise_frame(model, truth, noise));
  }
  scene.model = *model;
  return scene;
}

float random_float(tools::SeededRandom& random, double low, double high) {
  return static_cast<float>(random.uniform(low, high));
}

}  // namespace

const FrameScene& frame_scene() {
  static const FrameScene scene = make_frame_scene();
  return scene;
}

FaceModel tiny_fittable_model(bool with_aux_blocks) {
  tools::SeededRandom random(8);
  FaceModel model;
  const Eigen::Index rows = 3 * kTinyVertexCount;
  // A tetrahedron of about a face's size, in centimetres.
  model.mean_shape.resize(rows);
  model.mean_shape << -6, 4, 8, 6, 4, 8, 0, -8, 9, 0, 0, -2;
  model.identity_basis.resize(rows, 100);
  model.expression_basis.resize(rows, 48);
  // All the random numbers here come from one generator, so reordering these loops or adding a
  // draw changes the values after it.
  for (Eigen::Index index = 0; index < model.identity_basis.size(); ++index) {
    model.identity_basis.data()[index] = random_float(random, -0.5, 0.5);
  }
  for (Eigen::Index index = 0; index < model.expression_basis.size(); ++index) {
    model.expression_basis.data()[index] = random_float(random, -0.3, 0.3);
  }
  // The four triangles close the tetrahedron: each edge is shared by two of them, which run along
  // it in opposite directions.
  model.triangles = {{0, 1, 2}, {0, 3, 1}, {1, 3, 2}, {2, 3, 0}};
  for (int binding = 0; binding < 80; ++binding) {
    const Triangle& triangle = model.triangles[binding % 4];
    // Two fractions of at most 0.5 sum to no more than 1, so what they leave of the whole is not
    // negative.
    model.fixed_bindings.push_back({random_float(random, 0.0, 0.5), random_float(random, 0.0, 0.5),
                                    triangle[0], triangle[1], triangle[2]});
  }
  for (int list = 0; list < 37; ++list) {
    ContourCandidates candidates;
    for (int candidate = 0; candidate < 2; ++candidate) {
      // List 3 takes triangles 3 and 0; the two candidates of a list lie on different triangles.
      const Triangle& triangle = model.triangles[(list + candidate) % 4];
      candidates.push_back({random_float(random, 0.0, 0.5), random_float(random, 0.0, 0.5),
                            triangle[0], triangle[1], triangle[2]});
    }
    model.contour_candidates.push_back(std::move(candidates));
  }
  if (with_aux_blocks) {
    model.aux_vertex_matrix = Eigen::MatrixXf::Constant(kTinyVertexCount, 2, 0.25f);
    model.aux_vertex_pairs.assign(kTinyVertexCount, {0.5f, -0.5f});
    model.aux_mean = Eigen::VectorXf::Constant(rows, 1.0f);
    model.aux_basis = Eigen::MatrixXf::Constant(rows, 1, -1.0f);
  }
  return model;
}

}  // namespace facefit::fuzz
