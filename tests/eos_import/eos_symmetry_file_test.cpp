/*
 * Checks the reader that turns a text file of one mirror vertex per line, counted from 1, into a
 * vector of indices counted from 0. The first test reads a real model's file and follows its pairs
 * both ways. The second writes small texts to temporary files, reads one valid text back, and
 * matches the error of each malformed one.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "eos_import/eos_symmetry_file.h"
#include "eos_import/sfm_fixture.h"
#include "support/test_models.h"

namespace facefit::testing {
namespace {

TemporaryFile text_file(const std::string& text) {
  return TemporaryFile(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The public model's file: 845 reference vertices, every pairing mutual, the midline vertices
// their own mirrors.
TEST(EosSymmetryFile, ReadsTheSurreyFaceModelsPairs) {
  const std::vector<int> mirror =
      tools::eos::read_vertex_symmetry(sfm_file("sfm_reference_symmetry.txt"), 3448);
  ASSERT_EQ(mirror.size(), 845u);
  EXPECT_EQ(mirror[0], 444);  // the first line's 445, counted from 1
  int midline = 0;
  for (std::size_t k = 0; k < mirror.size(); ++k) {
    // Following the mirror twice must return to the start: entry 0 holds 444, so entry 444 must
    // hold 0.
    ASSERT_EQ(mirror[static_cast<std::size_t>(mirror[k])], static_cast<int>(k));
    midline += mirror[k] == static_cast<int>(k);
  }
  // The other 802 vertices form 401 pairs.
  EXPECT_EQ(midline, 43);
}

// Comments after the number, Windows line ends and a missing last line end are read; every
// malformed file is refused naming its line.
TEST(EosSymmetryFile, RefusesWhatIsNotAPairingOfItsVertices) {
  const std::vector<int> read =
      tools::eos::read_vertex_symmetry(text_file("2 # the first\r\n1\r\n3").path(), 10);
  EXPECT_EQ(read, (std::vector<int>{1, 0, 2}));

  struct Case {
    const char* name;
    std::string text;
    int max_vertices;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"empty", "", 10, "holds no vertices"},
      {"a word", "2\n1\nthree\n", 10, "line 3: is not a vertex number"},
      {"a blank line", "2\n\n1\n", 10, "line 2: is not a vertex number"},
      {"two numbers", "2 3\n1\n", 10, "line 1: holds more than one vertex number"},
      {"counted from 0", "0\n1\n", 10, "line 1: names vertex 0, outside 1..2"},
      {"beyond the file", "2\n3\n", 10, "line 2: names vertex 3, outside 1..2"},
      {"huge", "99999999999\n", 10, "line 1: is not a vertex number"},
      {"one-way pairing", "2\n3\n2\n", 10, "line 1: pairs vertex 1 with 2, but line 2 pairs"},
      {"more than the mesh", "1\n2\n3\n", 2, "more lines than the mesh has vertices (2)"},
      {"an endless line", std::string(5000, '1'), 10, "line 1: longer than 1024 characters"},
  };
  for (const Case& c : cases) {
    // Named so that the handler can still compare its path with the message.
    const TemporaryFile file = text_file(c.text);
    try {
      tools::eos::read_vertex_symmetry(file.path(), c.max_vertices);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const std::runtime_error& error) {
      const std::string message = error.what();
      // Searching backwards from position 0 can match only at the start, so the path must be a
      // prefix.
      EXPECT_EQ(message.rfind(file.path() + ": ", 0), 0u) << c.name << ": " << message;
      EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
  }
  EXPECT_THROW(tools::eos::read_vertex_symmetry("/nonexistent/symmetry.txt", 10),
               std::runtime_error);
}

}  // namespace
}  // namespace facefit::testing
