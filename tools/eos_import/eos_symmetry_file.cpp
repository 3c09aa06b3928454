/*
 * Reads a text file whose line k holds the number of the vertex that mirrors vertex k, and returns
 * the pairing as a table counted from 0. Lines pass one at a time through a length-limited reader
 * and a number parser. Range and mutual pairing are checked after the last line, since both depend
 * on how many lines there are.
 */
#include "eos_import/eos_symmetry_file.h"

#include <cctype>
#include <fstream>
#include <stdexcept>

namespace facefit::tools::eos {
namespace {

// The reference file's longest line is its first, about 190 characters of comment.
constexpr std::size_t kMaxLineLength = 1024;
// Nine digits hold every vertex number an int32 mesh can have.
constexpr std::size_t kMaxDigits = 9;

std::runtime_error line_error(const std::string& path, int line, const std::string& reason) {
  return std::runtime_error(path + ": line " + std::to_string(line) + ": " + reason);
}

// Reads one line into `text` without letting it grow past kMaxLineLength. False at the end of
// the file.
bool read_bounded_line(std::istream& in, std::string& text, const std::string& path, int line) {
  text.clear();
  char c = 0;
  bool any = false;
  while (in.get(c)) {
    any = true;
    if (c == '\n') {
      return true;
    }
    // Tested before the character is added, so a line of exactly 1024 characters passes and one
    // more is refused.
    if (text.size() == kMaxLineLength) {
      throw line_error(path, line, "longer than " + std::to_string(kMaxLineLength) + " characters");
    }
    text.push_back(c);
  }
  // True for a last line without a newline; after a final newline nothing more is read, so no
  // extra empty line appears.
  return any;
}

// "445", "445 # comment", "445\r": the vertex number from 1.
long long vertex_number(const std::string& text, const std::string& path, int line) {
  std::size_t at = 0;
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) {
    ++at;
  }
  const std::size_t digits_start = at;
  // The cast matters because isdigit is undefined for negative char values, which bytes above 127
  // can be.
  while (at < text.size() && std::isdigit(static_cast<unsigned char>(text[at]))) {
    ++at;
  }
  const std::size_t digits = at - digits_start;
  // An empty line, a sign or a leading comment gives no digits and is refused. The upper limit
  // keeps stoll from overflowing; 0 gets through here and fails the range check later.
  if (digits == 0 || digits > kMaxDigits) {
    throw line_error(path, line, "is not a vertex number: \"" + text.substr(0, 40) + "\"");
  }
  const long long number = std::stoll(text.substr(digits_start, digits));
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
    ++at;
  }
  if (at < text.size() && text[at] != '#') {
    throw line_error(path, line, "holds more than one vertex number");
  }
  return number;
}

}  // namespace

std::vector<int> read_vertex_symmetry(const std::string& path, int max_vertices) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::runtime_error(path + ": cannot open");
  }
  std::vector<long long> numbers;
  std::string text;
  for (int line = 1; read_bounded_line(in, text, path, line); ++line) {
    // Checked before the number is stored, so the list cannot outgrow the mesh. Fewer lines than
    // max_vertices are accepted.
    if (static_cast<long long>(numbers.size()) >= max_vertices) {
      throw std::runtime_error(path + ": has more lines than the mesh has vertices (" +
                               std::to_string(max_vertices) + ")");
    }
    numbers.push_back(vertex_number(text, path, line));
  }
  // read_bounded_line ends the loop alike for end of file and for a failed read; bad() tells them
  // apart.
  if (in.bad()) {
    throw std::runtime_error(path + ": read error");
  }
  if (numbers.empty()) {
    throw std::runtime_error(path + ": holds no vertices");
  }
  const auto count = static_cast<long long>(numbers.size());
  std::vector<int> mirror(numbers.size());
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const int line = static_cast<int>(k) + 1;
    if (numbers[k] < 1 || numbers[k] > count) {
      throw line_error(path, line,
                       "names vertex " + std::to_string(numbers[k]) + ", outside 1.." +
                           std::to_string(count) + " (the vertices of the file, counted from 1)");
    }
    mirror[k] = static_cast<int>(numbers[k] - 1);
  }
  for (std::size_t k = 0; k < mirror.size(); ++k) {
    const auto partner = static_cast<std::size_t>(mirror[k]);
    if (static_cast<std::size_t>(mirror[partner]) != k) {
      throw line_error(path, static_cast<int>(k) + 1,
                       "pairs vertex " + std::to_string(k + 1) + " with " +
                           std::to_string(partner + 1) + ", but line " +
                           std::to_string(partner + 1) + " pairs that with " +
                           std::to_string(mirror[partner] + 1));
    }
  }
  return mirror;
}

}  // namespace facefit::tools::eos
