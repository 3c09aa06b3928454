#include "eos_import/eos_landmark_files.h"

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <toml.hpp>

#include "io/bounded_file.h"

namespace facefit::tools::eos {
namespace {

constexpr int kIbugPointCount = 68;

// The landmark files are a few kilobytes (ibug_to_sfm.txt: 3 KB); 1 MiB is far beyond any.
constexpr std::uint64_t kMaxLandmarkFileBytes = std::uint64_t{1} << 20;

// A flat mapping nests one level ([landmark_mappings]) or two (an array of arrays); toml11 parses
// nesting by recursion without a limit, so a file nested thousands deep would overflow the stack.
// Brackets and braces open at once, and dots on one line (each part of a dotted key is a level),
// outside strings and comments, are counted before toml11 sees the text.
constexpr int kMaxTomlNesting = 8;
constexpr int kMaxTomlDotsPerLine = 64;

std::size_t end_of_toml_string(const std::string& text, std::size_t start) {
  const char quote = text[start];
  const bool multi_line = text.compare(start, 3, std::string(3, quote)) == 0;
  const std::string closing = multi_line ? std::string(3, quote) : std::string(1, quote);
  for (std::size_t i = start + closing.size(); i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;  // an escaped character, perhaps a quote
    } else if (text.compare(i, closing.size(), closing) == 0) {
      return i + closing.size() - 1;
    } else if (!multi_line && text[i] == '\n') {
      return i - 1;  // unterminated: toml11 reports it
    }
  }
  return text.size();
}

void refuse_deep_nesting(const std::string& text, const std::string& path) {
  int depth = 0;
  int dots = 0;
  int line = 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      ++line;
      dots = 0;
    } else if (c == '#') {
      while (i + 1 < text.size() && text[i + 1] != '\n') {
        ++i;
      }
    } else if (c == '"' || c == '\'') {
      const std::size_t end = std::min(end_of_toml_string(text, i), text.size());
      line += static_cast<int>(std::count(text.begin() + i, text.begin() + end, '\n'));
      i = end;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxTomlNesting) {
        throw std::runtime_error(path + ":" + std::to_string(line) + ": nested more than " +
                                 std::to_string(kMaxTomlNesting) +
                                 " levels deep; a landmark mapping is a flat table");
      }
    } else if (c == ']' || c == '}') {
      depth = std::max(0, depth - 1);
    } else if (c == '.' && ++dots > kMaxTomlDotsPerLine) {
      throw std::runtime_error(path + ":" + std::to_string(line) + ": more than " +
                               std::to_string(kMaxTomlDotsPerLine) +
                               " dots on one line; a landmark mapping has no deeply dotted keys");
    }
  }
}

// toml11's messages span several lines (the place, underlined); ours are one: the first line and
// the line number of the place.
std::string toml_reason(const std::string& message) {
  std::string first = message.substr(0, message.find('\n'));
  const std::string prefix = "[error] ";
  if (first.compare(0, prefix.size(), prefix) == 0) {
    first.erase(0, prefix.size());
  }
  std::smatch place;
  static const std::regex numbered_line(R"(\n *([0-9]+) \|)");
  if (std::regex_search(message, place, numbered_line)) {
    first += " (line " + place[1].str() + ")";
  }
  return first;
}

// Plain decimal digits only: "09", "+9" or " 9" would be a second spelling of point 9, which
// TOML's own duplicate check does not see.
int ibug_number(const std::string& key, const std::string& path, const std::string& table) {
  const bool plain =
      !key.empty() && key.size() <= 2 && key[0] >= '1' && key[0] <= '9' &&
      std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; });
  const int number = plain ? std::stoi(key) : 0;
  if (number < 1 || number > kIbugPointCount) {
    throw std::runtime_error(path + ": [" + table + "] key \"" + key +
                             "\" is not an ibug point number 1..68 in plain digits");
  }
  return number;
}

// The named table of a TOML landmark file; `kind` names the file in messages ("landmark mapping").
toml::table landmark_table(const std::string& path, const std::string& table,
                           const std::string& kind) {
  const std::string description = "a " + kind;
  const std::string text =
      tools::read_bounded_file(path, {path, kMaxLandmarkFileBytes, description.c_str()});
  refuse_deep_nesting(text, path);
  toml::value document;
  try {
    std::istringstream in(text);
    document = toml::parse(in, path);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    // toml11's syntax errors are toml::exception, its file and number errors standard ones.
    throw std::runtime_error(path + ": not a TOML " + kind + ": " + toml_reason(error.what()));
  }
  if (!document.is_table() || document.count(table) == 0 || !document.at(table).is_table()) {
    throw std::runtime_error(path + ": has no [" + table + "] table");
  }
  return document.at(table).as_table();
}

double finite_number(const toml::value& value) {
  if (value.is_integer()) {
    return static_cast<double>(value.as_integer());
  }
  return value.is_floating() ? value.as_floating() : std::nan("");
}

std::vector<int> vertex_list(const nlohmann::json& contour, const char* side,
                             const std::string& path) {
  if (!contour.contains(side) || !contour[side].is_array()) {
    throw std::runtime_error(path + ": model_contour." + side + " is not a list of vertices");
  }
  std::vector<int> vertices;
  for (const nlohmann::json& vertex : contour[side]) {
    if (!vertex.is_number_integer() || vertex.get<long long>() < 0 ||
        vertex.get<long long>() > 0x7fffffff) {
      throw std::runtime_error(path + ": model_contour." + side + " holds " + vertex.dump() +
                               ", not a vertex index");
    }
    vertices.push_back(vertex.get<int>());
  }
  return vertices;
}

}  // namespace

IbugVertexMapping read_ibug_vertex_mapping(const std::string& path) {
  IbugVertexMapping mapping;
  for (const auto& [key, value] : landmark_table(path, "landmark_mappings", "landmark mapping")) {
    const int number = ibug_number(key, path, "landmark_mappings");
    if (!value.is_integer() || value.as_integer() < 0 || value.as_integer() > 0x7fffffff) {
      throw std::runtime_error(path + ": ibug point " + key + " maps to " + toml::format(value) +
                               ", not a vertex index");
    }
    mapping[number] = static_cast<int>(value.as_integer());
  }
  return mapping;
}

IbugOffsets read_ibug_offsets(const std::string& path) {
  IbugOffsets offsets;
  for (const auto& [key, value] :
       landmark_table(path, "landmark_offsets", "landmark offset file")) {
    const int number = ibug_number(key, path, "landmark_offsets");
    const bool pair = value.is_array() && value.as_array().size() == 2;
    const Eigen::Vector2d offset = pair ? Eigen::Vector2d(finite_number(value.as_array()[0]),
                                                          finite_number(value.as_array()[1]))
                                        : Eigen::Vector2d::Constant(std::nan(""));
    if (!offset.allFinite()) {
      throw std::runtime_error(path + ": ibug point " + key + " is offset by " +
                               toml::format(value) + ", not a pair of finite numbers [x, y]");
    }
    offsets[number] = offset;
  }
  return offsets;
}

OutlineVertices read_outline_vertices(const std::string& path) {
  const std::string text =
      tools::read_bounded_file(path, {path, kMaxLandmarkFileBytes, "an outline file"});
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    throw std::runtime_error(path + ": malformed JSON: " + error.what());
  }
  if (!document.is_object() || !document.contains("model_contour") ||
      !document["model_contour"].is_object()) {
    throw std::runtime_error(path + ": has no model_contour object");
  }
  const nlohmann::json& contour = document["model_contour"];
  return {vertex_list(contour, "right_contour", path), vertex_list(contour, "left_contour", path)};
}

}  // namespace facefit::tools::eos
