#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "eos_import/eos_archive.h"
#include "eos_import/eos_model_import.h"
#include "eos_import/sfm_fixture.h"
#include "facefit.h"
#include "landmarks/ibug68_constructions.h"
#include "support/test_models.h"
#include "synthesis/model_file_writer.h"

namespace facefit::testing {
namespace {

// A small eos-format model written by the test: a 12 x 12 grid in the x-y plane (millimetres,
// bulging toward +z in the middle), 3 PCA components and the archive version chosen per case.
constexpr int kGrid = 12;

tools::eos::MorphableModel grid_model(std::uint32_t version) {
  tools::eos::MorphableModel model;
  model.version = version;
  const int vertices = kGrid * kGrid;
  model.shape_model.mean.resize(3 * vertices);
  for (int row = 0; row < kGrid; ++row) {
    for (int col = 0; col < kGrid; ++col) {
      const float x = -75.0f + 150.0f * col / (kGrid - 1);
      const float y = 90.0f - 180.0f * row / (kGrid - 1);
      const float z = -0.004f * (x * x) - 0.002f * (y * y);
      model.shape_model.mean.segment<3>(3 * (row * kGrid + col)) << x, y, z;
      if (row + 1 < kGrid && col + 1 < kGrid) {
        const int v = row * kGrid + col;
        model.shape_model.triangles.push_back({v, v + 1, v + kGrid});
        model.shape_model.triangles.push_back({v + 1, v + kGrid + 1, v + kGrid});
      }
    }
  }
  model.shape_model.orthonormal_basis = Eigen::MatrixXf::Zero(3 * vertices, 3);
  for (int j = 0; j < 3; ++j) {
    model.shape_model.orthonormal_basis(3 * j + 2, j) = 1.0f;
  }
  model.shape_model.eigenvalues.resize(3);
  model.shape_model.eigenvalues << 16.0f, 4.0f, 1.0f;
  model.texture_coordinates.assign(vertices, {0.5, 0.5});
  return model;
}

int grid_vertex(int row, int col) {
  return row * kGrid + col;
}

// Every ibug point the constructions read, mapped to some grid vertex; the outer eye corners and
// the chin, which the outline bands are measured from, where they belong.
std::string grid_mapping(int vertex_of_first_point_override = -1) {
  std::string text = "[landmark_mappings]\n";
  bool first = true;
  for (const int point : tools::ibug_points_needing_vertices()) {
    int vertex = (point * 7) % (kGrid * kGrid);
    if (point == 37 || point == 46)
      vertex = grid_vertex(3, point == 37 ? 2 : kGrid - 3);
    if (point == tools::kIbugChinPoint)
      vertex = grid_vertex(kGrid - 1, kGrid / 2);
    if (first && vertex_of_first_point_override >= 0)
      vertex = vertex_of_first_point_override;
    first = false;
    text += std::to_string(point) + " = " + std::to_string(vertex) + "\n";
  }
  return text;
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

class EosImportTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* name : {"shape.bin", "mapping.txt", "contours.json"}) {
      std::remove(path(name).c_str());
    }
  }
  std::string path(const std::string& name) const {
    // ctest runs the tests of this fixture as separate processes at the same time.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/eos_import_" + test->name() + "_" + std::to_string(::getpid()) +
           "_" + name;
  }
  tools::EosModelFiles write_files(const tools::eos::MorphableModel& model,
                                   const std::string& mapping) {
    tools::eos::write_morphable_model(path("shape.bin"), model);
    write_text(path("mapping.txt"), mapping);
    // The outline: down the grid's outer columns, then in toward the chin, ending a row above the
    // grid's lower border.
    std::string right;
    std::string left;
    const int outline[][2] = {{0, 0}, {2, 0}, {4, 0}, {6, 0}, {8, 1}, {9, 2}, {10, 4}};
    for (const auto& [row, col] : outline) {
      right += (right.empty() ? "" : ", ") + std::to_string(grid_vertex(row, col));
      left += (left.empty() ? "" : ", ") + std::to_string(grid_vertex(row, kGrid - 1 - col));
    }
    write_text(path("contours.json"), R"({"model_contour": {"right_contour": [)" + right +
                                          R"(], "left_contour": [)" + left + "]}}");
    // A grid is no face: its expressions come from blendshapes, when there are any.
    tools::EosModelFiles files;
    files.shape_path = path("shape.bin");
    files.mapping_path = path("mapping.txt");
    files.contours_path = path("contours.json");
    files.expressions = tools::ExpressionSource::blendshapes;
    return files;
  }
};

TEST_F(EosImportTest, ReadsEveryArchiveVersion) {
  for (std::uint32_t version = tools::eos::kFirstMorphableModelVersion;
       version <= tools::eos::kLastMorphableModelVersion; ++version) {
    SCOPED_TRACE("version " + std::to_string(version));
    tools::eos::MorphableModel model = grid_model(version);
    if (version >= 2) {
      model.expression_model = std::vector<tools::eos::Blendshape>{};
    }
    if (version >= 3) {
      model.landmark_definitions = std::unordered_map<std::string, int>{{"nose", 3}};
    }
    const tools::EosImport imported = tools::import_eos_model(write_files(model, grid_mapping()));
    EXPECT_EQ(imported.source_version, version);
    EXPECT_EQ(imported.identity_components, 3);
    EXPECT_EQ(imported.expression_components, 0);
    // Column j is the eigenvector scaled by the standard deviation: sqrt(16), sqrt(4), sqrt(1).
    EXPECT_FLOAT_EQ(imported.model.identity_basis(2, 0), 4.0f);
    EXPECT_FLOAT_EQ(imported.model.identity_basis(5, 1), 2.0f);
    EXPECT_FLOAT_EQ(imported.model.identity_basis(8, 2), 1.0f);
    EXPECT_TRUE(imported.model.identity_basis.rightCols(97).isZero(0.0f));
    EXPECT_TRUE(imported.model.expression_basis.isZero(0.0f));
    EXPECT_EQ(imported.model.aux_vertex_pairs.size(), static_cast<std::size_t>(kGrid * kGrid));
  }
}

// Each bad input is a clear error naming what is wrong; the import throws before a model exists,
// so `facefit import-eos` writes no output file.
TEST_F(EosImportTest, RefusesBadInputsWithAClearError) {
  struct Case {
    const char* name;
    std::string mapping;
    std::uint32_t version;
    bool missing_blendshapes;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"vertex outside the mesh", grid_mapping(kGrid * kGrid + 5), 1, false,
       "outside the mesh's 0..143"},
      {"point the landmarks need is unmapped", "[landmark_mappings]\n9 = 3\n", 1, false,
       "maps no vertex to ibug point"},
      {"not an ibug number", grid_mapping() + "69 = 1\n", 1, false, "not an ibug point number"},
      {"unknown archive version", grid_mapping(), 7, false, "class version 7"},
      {"missing blendshapes file", grid_mapping(), 1, true, "cannot open"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::EosModelFiles files = write_files(grid_model(c.version == 7 ? 1 : c.version), c.mapping);
    if (c.version == 7) {
      // Rewrite the leading class version of a valid archive.
      std::fstream archive(files.shape_path, std::ios::in | std::ios::out | std::ios::binary);
      const std::uint32_t version = 7;
      archive.write(reinterpret_cast<const char*>(&version), sizeof version);
    }
    if (c.missing_blendshapes) {
      files.blendshapes_path = path("no_such_blendshapes.bin");
    }
    try {
      tools::import_eos_model(files);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

// Blendshapes fill the expression columns in order; one of the wrong size is refused by name.
TEST_F(EosImportTest, BlendshapesFillTheFirstExpressionColumns) {
  tools::EosModelFiles files = write_files(grid_model(1), grid_mapping());
  const Eigen::Index rows = 3 * kGrid * kGrid;
  std::vector<tools::eos::Blendshape> blendshapes = {
      {"smile", Eigen::VectorXf::LinSpaced(rows, 0.0f, 1.0f)},
      {"frown", Eigen::VectorXf::Constant(rows, -0.5f)}};
  files.blendshapes_path = path("blendshapes.bin");
  tools::eos::write_blendshapes(*files.blendshapes_path, blendshapes);
  const tools::EosImport imported = tools::import_eos_model(files);
  EXPECT_EQ(imported.expression_components, 2);
  EXPECT_TRUE(imported.model.expression_basis.col(0).isApprox(blendshapes[0].deformation));
  EXPECT_TRUE(imported.model.expression_basis.col(1).isApprox(blendshapes[1].deformation));
  EXPECT_TRUE(imported.model.expression_basis.rightCols(46).isZero(0.0f));

  blendshapes[1].deformation.resize(rows - 3);
  tools::eos::write_blendshapes(*files.blendshapes_path, blendshapes);
  try {
    tools::import_eos_model(files);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("blendshape 1 (\"frown\") has 429 values"),
              std::string::npos)
        << error.what();
  }
  std::remove(files.blendshapes_path->c_str());
}

TEST_F(EosImportTest, TruncatedArchiveIsRefused) {
  const tools::EosModelFiles files = write_files(grid_model(4), grid_mapping());
  std::ifstream in(files.shape_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  write_text(files.shape_path, bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(tools::import_eos_model(files), std::runtime_error);
}

// Both expression sets: the localized one fills all 48 columns, the blendshapes the first six.
TEST(SfmImport, PassesTheLibrarysOwnCheckWithItsComponentsAndZerosBeyond) {
  const tools::EosImport blendshapes =
      tools::import_eos_model(sfm_files(tools::ExpressionSource::blendshapes));
  for (const tools::EosImport* imported : {&imported_sfm(), &blendshapes}) {
    const bool localized = imported == &imported_sfm();
    SCOPED_TRACE(localized ? "localized" : "blendshapes");
    const int filled = localized ? 48 : 6;
    EXPECT_EQ(imported->identity_components, 63);
    EXPECT_EQ(imported->expression_components, filled);
    EXPECT_TRUE(imported->model.identity_basis.rightCols(100 - 63).isZero(0.0f));
    EXPECT_TRUE(imported->model.expression_basis.rightCols(48 - filled).isZero(0.0f));
    for (int j = 0; j < filled; ++j) {
      EXPECT_FALSE(imported->model.expression_basis.col(j).isZero(0.0f)) << "column " << j;
    }
    ASSERT_EQ(imported->expression_names.size(), 48u);
    EXPECT_EQ(imported->expression_names[localized ? 19 : 3], localized ? "jawOpen" : "happiness");
    tools::ModelFileOptions options;
    options.expression_names = imported->expression_names;
    const TemporaryFile file(tools::encode_face_model(imported->model, options));
    FitHandle handle = nullptr;
    EXPECT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_OK);
    FIT_EXP_Destroy(&handle);
  }
}

}  // namespace
}  // namespace facefit::testing
