#include "report/triangle_indices.h"

#include <climits>
#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "report/fit_picture.h"
#include "report/fit_report.h"
#include "report/wavefront_obj.h"
#include "synthesis/synthetic_face_model.h"

// The picture and the mesh file read every triangle corner as a vertex of the mesh; a model whose
// triangles leave it is refused by both, with the reason, instead of reading past the mesh or
// printing a wrapped index.
namespace facefit::tools {
namespace {

TEST(TriangleIndices, CornersOutsideTheMeshAreFoundAndRefusedByThePictureAndTheMesh) {
  const auto sound = std::make_shared<const FaceModel>(make_synthetic_face_model({800, 2, false}));
  EXPECT_EQ(triangle_index_problem(*sound), std::nullopt);
  const std::int32_t vertex_count = sound->vertex_count();
  for (const Triangle& bad :
       {Triangle{0, 1, vertex_count}, Triangle{INT_MAX, 0, 1}, Triangle{2, -1, 3}}) {
    auto model = std::make_shared<FaceModel>(*sound);
    model->triangles[3] = bad;
    model->triangles[9] = bad;
    const std::string expected = "2 of " + std::to_string(model->triangles.size()) +
                                 " triangles have a vertex index outside 0.." +
                                 std::to_string(vertex_count - 1) +
                                 " (the first, triangle 3: " + std::to_string(bad[0]) + ", " +
                                 std::to_string(bad[1]) + ", " + std::to_string(bad[2]) + ")";
    EXPECT_EQ(triangle_index_problem(*model), expected);

    FitFrame frame{};
    FittedFace fit;
    fit.accepted = true;
    fit.pose = PoseMatrix::Identity();
    fit.identity_coeffs = Eigen::VectorXf::Zero(model->identity_basis.cols());
    fit.expression_coeffs = Eigen::VectorXf::Zero(model->expression_basis.cols());
    EXPECT_THROW(wavefront_obj(*model, model->mean_shape), std::invalid_argument);
    EXPECT_THROW(fit_picture_svg({model, &frame, &fit, "frame"}), std::invalid_argument);
  }
}

}  // namespace
}  // namespace facefit::tools
