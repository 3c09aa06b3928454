#include "eos_import/eos_landmark_files.h"

#include <fstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <toml.hpp>

namespace facefit::tools::eos {
namespace {

constexpr int kIbugPointCount = 68;

int ibug_number(const std::string& key, const std::string& path) {
  std::size_t used = 0;
  int number = 0;
  try {
    number = std::stoi(key, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used != key.size() || number < 1 || number > kIbugPointCount) {
    throw std::runtime_error(path + ": [landmark_mappings] key \"" + key +
                             "\" is not an ibug point number 1..68");
  }
  return number;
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
  toml::value document;
  try {
    document = toml::parse(path);
  } catch (const std::runtime_error& error) {
    // toml11 reports an unreadable file and a syntax error alike; both name the file.
    throw std::runtime_error(path + ": not a TOML landmark mapping: " + error.what());
  }
  if (!document.is_table() || document.count("landmark_mappings") == 0 ||
      !document.at("landmark_mappings").is_table()) {
    throw std::runtime_error(path + ": has no [landmark_mappings] table");
  }
  IbugVertexMapping mapping;
  for (const auto& [key, value] : document.at("landmark_mappings").as_table()) {
    const int number = ibug_number(key, path);
    if (!value.is_integer() || value.as_integer() < 0 || value.as_integer() > 0x7fffffff) {
      throw std::runtime_error(path + ": ibug point " + key + " maps to " + toml::format(value) +
                               ", not a vertex index");
    }
    mapping[number] = static_cast<int>(value.as_integer());
  }
  return mapping;
}

OutlineVertices read_outline_vertices(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error(path + ": cannot open");
  }
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(in);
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
