/*
 * Tests the import of eos models by writing small input files, importing them and checking either
 * the resulting model or the error. The fixture turns a synthetic grid model and a landmark
 * mapping into files; each test then changes one input, in memory before the write or on disk
 * after it, and calls import_eos_model(). The error tests check which file the message blames as
 * well as what it says. The last test imports the SFM files instead and has the library load the
 * encoded result.
 */
#include <cstdio>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "eos_import/eos_archive.h"
#include "eos_import/eos_grid_model.h"
#include "eos_import/eos_model_import.h"
#include "eos_import/sfm_fixture.h"
#include "facefit.h"
#include "landmarks/ibug68_constructions.h"
#include "support/test_models.h"
#include "synthesis/model_file_writer.h"

namespace facefit::testing {
namespace {

using tools::eos::grid_mapping;
using tools::eos::grid_model;
// Twelve vertices a side: the expected messages below spell out numbers that follow from it, such
// as the last vertex 143 and the 429 values of a short blendshape, so they change with it.
constexpr int kGrid = tools::eos::kGridSize;

// The stream is a temporary that closes at the end of the statement, so the file is complete when
// this returns. Opening it this way replaces any earlier content, which the tests use to overwrite
// inputs.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

// Gives each test its own set of input files and removes them afterwards. The paths depend only on
// the test, the process and the name, so a test that calls write_files() in a loop reuses the same
// files for every case.
class EosImportTest : public ::testing::Test {
 protected:
  // Not every test writes all four files; std::remove on a missing one merely returns an error,
  // which is ignored. A file under any other name has to be removed by the test that wrote it.
  void TearDown() override {
    for (const char* name : {"shape.bin", "mapping.txt", "contours.json", "offsets.txt"}) {
      std::remove(path(name).c_str());
    }
  }
  std::string path(const std::string& name) const {
    // ctest runs the tests of this fixture as separate processes at the same time.
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "/eos_import_" + test->name() + "_" + std::to_string(::getpid()) +
           "_" + name;
  }
  // Writes the three inputs every grid import here needs and returns their paths. The blendshapes
  // and offsets paths stay unset; a test that wants either assigns it on the returned value.
  tools::EosModelFiles write_files(const tools::eos::MorphableModel& model,
                                   const std::string& mapping) {
    tools::eos::write_morphable_model(path("shape.bin"), model);
    write_text(path("mapping.txt"), mapping);
    write_text(path("contours.json"), tools::eos::grid_contours());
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
    // The optional parts are filled in from the version that has them: the expression model from
    // 2, the landmark definitions from 3. The expression model is present but empty, so the import
    // must still count 0 expression components.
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
    // Rows hold three coordinates per vertex, so rows 2, 5 and 8 are the third coordinates of
    // vertices 0, 1 and 2.
    EXPECT_FLOAT_EQ(imported.model.identity_basis(5, 1), 2.0f);
    EXPECT_FLOAT_EQ(imported.model.identity_basis(8, 2), 1.0f);
    // The identity basis has 100 columns whatever the archive holds; with 3 filled, the other 97
    // must be exactly zero.
    EXPECT_TRUE(imported.model.identity_basis.rightCols(97).isZero(0.0f));
    EXPECT_TRUE(imported.model.expression_basis.isZero(0.0f));
    EXPECT_EQ(imported.model.aux_vertex_pairs.size(), static_cast<std::size_t>(kGrid * kGrid));
  }
}

// Each bad input is a clear error naming what is wrong and the file at fault; the import throws
// before a model exists, so `facefit import-eos` writes no output file.
TEST_F(EosImportTest, RefusesBadInputsWithAClearError) {
  // The order must match blamed_path below, which is indexed by these values.
  enum Blamed { shape, mapping, contours, blendshapes, offsets };
  struct Case {
    const char* name;
    std::string mapping;
    std::uint32_t version;
    bool missing_blendshapes;
    Blamed blamed;
    const char* message;
    std::string offsets = "";  // an offsets file's text, or none
  };
  const std::string deep = std::string(10000, '[') + std::string(10000, ']');
  std::string dotted = "a";
  for (int level = 0; level < 10000; ++level) {
    dotted += ".a";
  }
  // Each row breaks one thing and leaves the rest valid, so the error can only come from that
  // input. For example, kGrid * kGrid + 5 is vertex 149, past the last one, 143; and "9 = 1" is
  // appended to a mapping that already has a key 9.
  const std::vector<Case> cases = {
      {"vertex outside the mesh", grid_mapping(kGrid * kGrid + 5), 1, false, mapping,
       "outside the mesh's 0..143"},
      {"point the landmarks need is unmapped", "[landmark_mappings]\n9 = 3\n", 1, false, mapping,
       "maps no vertex to ibug point"},
      {"not an ibug number", grid_mapping() + "69 = 1\n", 1, false, mapping,
       "key \"69\" is not an ibug point number"},
      {"negative key", grid_mapping() + "-3 = 1\n", 1, false, mapping,
       "key \"-3\" is not an ibug point number"},
      {"key that is not a number", grid_mapping() + "abc = 1\n", 1, false, mapping,
       "key \"abc\" is not an ibug point number"},
      {"second spelling of a point", grid_mapping() + "\"09\" = 1\n", 1, false, mapping,
       "key \"09\" is not an ibug point number"},
      {"key given twice", grid_mapping() + "9 = 1\n", 1, false, mapping, "already exists"},
      {"arrays nested 10000 deep", "a = " + deep + "\n" + grid_mapping(), 1, false, mapping,
       ":1: nested more than 8 levels deep"},
      {"key dotted 10000 deep", dotted + " = 1\n" + grid_mapping(), 1, false, mapping,
       ":1: more than 64 dots on one line"},
      {"unknown archive version", grid_mapping(), 7, false, shape, "class version 7"},
      {"missing blendshapes file", grid_mapping(), 1, true, blendshapes, "cannot open"},
      {"offsets without their table", grid_mapping(), 1, false, offsets,
       "has no [landmark_offsets] table", "[landmark_mappings]\n31 = [1.0, 0.0]\n"},
      {"offset of one number", grid_mapping(), 1, false, offsets,
       "ibug point 31 is offset by [1.0], not a pair of finite numbers",
       "[landmark_offsets]\n31 = [1.0]\n"},
      {"offset that is not a number", grid_mapping(), 1, false, offsets,
       "not a pair of finite numbers", "[landmark_offsets]\n31 = [\"x\", 0.0]\n"},
      {"offset that is not finite", grid_mapping(), 1, false, offsets,
       "not a pair of finite numbers", "[landmark_offsets]\n31 = [nan, 0.0]\n"},
      {"offset key that is not an ibug number", grid_mapping(), 1, false, offsets,
       "[landmark_offsets] key \"70\" is not an ibug point number",
       "[landmark_offsets]\n70 = [1.0, 0.0]\n"},
      {"offset of a point without a vertex", grid_mapping(), 1, false, offsets,
       "ibug point 61 has an offset but no vertex", "[landmark_offsets]\n61 = [1.0, 0.0]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Version 7 stands for an unknown version: the archive is first written as a valid version 1,
    // then patched.
    tools::EosModelFiles files = write_files(grid_model(c.version == 7 ? 1 : c.version), c.mapping);
    if (c.version == 7) {
      // Rewrite the leading class version of a valid archive.
      std::fstream archive(files.shape_path, std::ios::in | std::ios::out | std::ios::binary);
      // Opening for both reading and writing keeps the content, where writing alone would empty
      // the file, so just the first four bytes change. The stream closes at the end of this block,
      // before the import reads the archive.
      const std::uint32_t version = 7;
      archive.write(reinterpret_cast<const char*>(&version), sizeof version);
    }
    if (c.missing_blendshapes) {
      // Nothing writes this file, so opening it must fail.
      files.blendshapes_path = path("no_such_blendshapes.bin");
    }
    if (!c.offsets.empty()) {
      write_text(path("offsets.txt"), c.offsets);
      files.offsets_path = path("offsets.txt");
    }
    // Indexed by Blamed, in the same order. The fallbacks only fill the slots of files a case does
    // not use.
    const std::string blamed_path[] = {files.shape_path, files.mapping_path, files.contours_path,
                                       files.blendshapes_path.value_or(""),
                                       files.offsets_path.value_or("")};
    // An exception of another type is not caught here and fails the test, so the import has to
    // report bad input as std::runtime_error.
    try {
      tools::import_eos_model(files);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      // rfind() with position 0 can match only at the start, so this asks that the message begin
      // with the path of the file at fault.
      EXPECT_EQ(message.rfind(blamed_path[c.blamed] + ":", 0), 0u) << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << message;
      EXPECT_EQ(message.find('\n'), std::string::npos) << "one line: " << message;
    }
  }
}

// An outline that never passes below the eye corners cannot give the outline bands their
// heights: the contours file chose those vertices, so it is the one named.
TEST_F(EosImportTest, AnOutlineTheBandsCannotUseIsBlamedOnTheContoursFile) {
  const tools::EosModelFiles files = write_files(grid_model(1), grid_mapping());
  // Replaces the contours write_files() has just written; the shape and the mapping stay valid.
  write_text(files.contours_path,
             R"({"model_contour": {"right_contour": [0, 1], "left_contour": [11, 10]}})");
  try {
    tools::import_eos_model(files);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              files.contours_path + ": no outline vertex lies below the eye corners");
  }
}

// A mesh the bands cannot be built on whatever the landmark files say (here one outline vertex
// moved a million kilometres out, so the triangles around it are far longer than the candidate
// spacing) is the shape archive's fault.
TEST_F(EosImportTest, AMeshTheBandsCannotBeBuiltOnIsBlamedOnTheShape) {
  tools::eos::MorphableModel model = grid_model(1);
  // Index 3 * vertex is that vertex's x. In millimetres, -1e12 is 1e9 metres, the million
  // kilometres meant above.
  model.shape_model.mean[3 * tools::eos::grid_vertex(6, 0)] = -1e12f;
  const tools::EosModelFiles files = write_files(model, grid_mapping());
  try {
    tools::import_eos_model(files);
    ADD_FAILURE() << "accepted";
  } catch (const std::runtime_error& error) {
    const std::string message = error.what();
    // The start and the reason are checked apart, so the test does not depend on which band fails
    // first.
    EXPECT_EQ(message.rfind(files.shape_path + ": outline band ", 0), 0u) << message;
    EXPECT_NE(message.find("too long for candidates"), std::string::npos) << message;
  }
}

// The identity columns are eigenvector · sqrt(eigenvalue): a variance of 0 is a component that
// never moves (a zero column); a negative one has no square root, and NaN or infinity is damage.
// A NaN in the mean never reaches the landmark geometry, which turns lengths into counts.
TEST_F(EosImportTest, EigenvaluesOfZeroAreAcceptedNegativeOrNonFiniteOnesRefused) {
  // Both numbers are written into the model for every case, so a row that tests one must give the
  // other a harmless value: -75 for the coordinate, 4 for the eigenvalue.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    float eigenvalue;     // replaces eigenvalue 1
    float mean_x;         // replaces the first vertex's x
    const char* message;  // null: accepted
  };
  const Case cases[] = {
      {"zero", 0.0f, -75.0f, nullptr},
      {"negative", -1.0f, -75.0f, "eigenvalue 1 is negative (-1.000000)"},
      {"NaN", kNaN, -75.0f, "eigenvalue 1 is not finite"},
      {"infinite", std::numeric_limits<float>::infinity(), -75.0f, "eigenvalue 1 is not finite"},
      {"NaN in the mean", 4.0f, kNaN, "the shape model's mean holds a value that is not finite"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tools::eos::MorphableModel model = grid_model(1);
    model.shape_model.eigenvalues[1] = c.eigenvalue;
    model.shape_model.mean[0] = c.mean_x;
    const tools::EosModelFiles files = write_files(model, grid_mapping());
    // A component without variance still counts, so the total stays 3. Column 0 keeps its sqrt(16)
    // = 4, which shows that the zero touched its own column alone.
    if (c.message == nullptr) {
      const tools::EosImport imported = tools::import_eos_model(files);
      EXPECT_EQ(imported.identity_components, 3);
      EXPECT_TRUE(imported.model.identity_basis.col(1).isZero(0.0f));
      EXPECT_FLOAT_EQ(imported.model.identity_basis(2, 0), 4.0f);
      continue;
    }
    try {
      tools::import_eos_model(files);
      ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
      // The whole message is compared, so neither the path nor the wording may change unnoticed.
      EXPECT_EQ(std::string(error.what()), files.shape_path + ": " + c.message);
    }
  }
}

// Blendshapes fill the expression columns in order; one of the wrong size is refused by name.
TEST_F(EosImportTest, BlendshapesFillTheFirstExpressionColumns) {
  tools::EosModelFiles files = write_files(grid_model(1), grid_mapping());
  // Three coordinates for each of the 144 vertices, 432 in all.
  const Eigen::Index rows = 3 * kGrid * kGrid;
  // The two deformations differ in every part of their shape, a ramp and a constant, so columns
  // filled in the wrong order would not pass.
  std::vector<tools::eos::Blendshape> blendshapes = {
      {"smile", Eigen::VectorXf::LinSpaced(rows, 0.0f, 1.0f)},
      {"frown", Eigen::VectorXf::Constant(rows, -0.5f)}};
  files.blendshapes_path = path("blendshapes.bin");
  tools::eos::write_blendshapes(*files.blendshapes_path, blendshapes);
  const tools::EosImport imported = tools::import_eos_model(files);
  EXPECT_EQ(imported.expression_components, 2);
  EXPECT_TRUE(imported.model.expression_basis.col(0).isApprox(blendshapes[0].deformation));
  EXPECT_TRUE(imported.model.expression_basis.col(1).isApprox(blendshapes[1].deformation));
  // Two of the 48 expression columns are filled, which leaves 46.
  EXPECT_TRUE(imported.model.expression_basis.rightCols(46).isZero(0.0f));

  // One vertex short: 432 - 3 = 429 values, the number the message must give. Eigen's resize does
  // not keep the old values, but only the length matters here.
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
  // TearDown() does not list this file, so it is removed here.
  std::remove(files.blendshapes_path->c_str());
}

TEST_F(EosImportTest, TruncatedArchiveIsRefused) {
  const tools::EosModelFiles files = write_files(grid_model(4), grid_mapping());
  std::ifstream in(files.shape_path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The bytes were read in full before this overwrites the same file with their first half. Only
  // the exception type is checked, as the message depends on which part the cut falls in.
  write_text(files.shape_path, bytes.substr(0, bytes.size() / 2));
  EXPECT_THROW(tools::import_eos_model(files), std::runtime_error);
}

// Both expression sets: the localized one fills all 48 columns, the blendshapes the first six.
TEST(SfmImport, PassesTheLibrarysOwnCheckWithItsComponentsAndZerosBeyond) {
  const tools::EosImport blendshapes =
      tools::import_eos_model(sfm_files(tools::ExpressionSource::blendshapes));
  for (const tools::EosImport* imported : {&imported_sfm(), &blendshapes}) {
    // Telling the two apart by address relies on imported_sfm() returning a reference to the same
    // object on each call.
    const bool localized = imported == &imported_sfm();
    SCOPED_TRACE(localized ? "localized" : "blendshapes");
    const int filled = localized ? 48 : 6;
    EXPECT_EQ(imported->identity_components, 63);
    EXPECT_EQ(imported->expression_components, filled);
    EXPECT_TRUE(imported->model.identity_basis.rightCols(100 - 63).isZero(0.0f));
    // For the localized set this is a block of 0 columns, which counts as zero, so the check
    // passes without a special case. For the blendshapes it covers 48 - 6 = 42 columns.
    EXPECT_TRUE(imported->model.expression_basis.rightCols(48 - filled).isZero(0.0f));
    for (int j = 0; j < filled; ++j) {
      EXPECT_FALSE(imported->model.expression_basis.col(j).isZero(0.0f)) << "column " << j;
    }
    // An assertion rather than an expectation, because the next line indexes the list. All 48
    // names are there even when only six columns are filled.
    ASSERT_EQ(imported->expression_names.size(), 48u);
    EXPECT_EQ(imported->expression_names[localized ? 19 : 3], localized ? "jawOpen" : "happiness");
    tools::ModelFileOptions options;
    options.expression_names = imported->expression_names;
    const TemporaryFile file(tools::encode_face_model(imported->model, options));
    FitHandle handle = nullptr;
    // The library's own loader is the final judge of the encoded model. A failure is recorded
    // without leaving the loop, so the handle is still passed to FIT_EXP_Destroy and the other
    // expression set is still tried.
    EXPECT_EQ(FIT_EXP_Create(&handle, file.path().c_str()), FIT_OK);
    FIT_EXP_Destroy(&handle);
  }
}

}  // namespace
}  // namespace facefit::testing
