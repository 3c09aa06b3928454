#pragma once

#include <string>
#include <vector>

// eos's vertex symmetry file (sfm_reference_symmetry.txt), which pairs each vertex of the model's
// reference mesh with its mirror image across the face's midplane.
namespace facefit::tools::eos {

// Line k (from 1) holds the number (from 1) of vertex k's mirror image, optionally followed by a
// comment after '#'; a vertex on the midplane names itself. Returns the mirror of each vertex, 0-
// based. The file is outside input: it must hold one line per vertex and at most `max_vertices`
// lines, each line at most a few hundred characters, every number must name a vertex of the file,
// and the pairing must be mutual (when k names j, j names k). Throws std::runtime_error
// "<path>: <reason>" (naming the line) otherwise, and when the file cannot be read.
std::vector<int> read_vertex_symmetry(const std::string& path, int max_vertices);

}  // namespace facefit::tools::eos
