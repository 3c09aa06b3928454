/*
 * Turns files of 68 landmarks into frames ready to fit. For each path the bytes are read under the
 * common size cap, the first non-blank character picks the JSON or the .pts parser, and both yield
 * points in the same pixel coordinates. The camera is then completed from the image size where
 * intrinsics are absent, and the adapter fills the frame's own points from the 68. The first bad
 * file throws, so a batch gives all its frames or none.
 */
#include "cli/ibug68_input.h"

#include <sstream>

#include <nlohmann/json.hpp>

#include "cli/command_error.h"

namespace facefit::cli {
namespace {

// 300-W .pts files put the first pixel's centre at (1, 1); ours is at (0.5, 0.5).
constexpr float kPtsOriginShift = 0.5f;

bool starts_with_bracket(const std::string& bytes) {
  for (const char c : bytes) {
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
      return c == '[';
    }
  }
  return false;
}

tools::Ibug68Points points_from_json(const std::string& bytes, const std::string& name) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& error) {
    throw CommandError(name + ": malformed JSON: " + error.what());
  }
  if (!json.is_array() || json.size() != tools::kIbugPointCount) {
    throw CommandError(name + ": not a list of 68 [x, y] pairs");
  }
  tools::Ibug68Points points;
  for (std::size_t k = 0; k < json.size(); ++k) {
    const nlohmann::json& pair = json[k];
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number() || !pair[1].is_number()) {
      // Points are numbered from 1 in messages, in both formats.
      throw CommandError(name + ": point " + std::to_string(k + 1) + " is not an [x, y] pair");
    }
    points[k] = {pair[0].get<float>(), pair[1].get<float>()};
  }
  return points;
}

// A small reader for the .pts text format; no installed library reads it.
tools::Ibug68Points points_from_pts(const std::string& bytes, const std::string& name) {
  std::istringstream in(bytes);
  std::string word;
  // Stays -1 when the header has no n_points, so the count check below also rejects that case.
  int count = -1;
  // Header words other than "n_points:" are skipped, so "version: 1" passes as two ignored words.
  // If the text runs out first, `word` is not "{" and the check after the loop throws.
  while (in >> word && word != "{") {
    if (word == "n_points:") {
      in >> count;
    }
  }
  if (word != "{") {
    throw CommandError(name + ": neither a JSON list of points nor a .pts file (no '{')");
  }
  if (count != tools::kIbugPointCount) {
    throw CommandError(name + ": a .pts file with n_points " + std::to_string(count) + ", not 68");
  }
  tools::Ibug68Points points;
  for (int k = 0; k < tools::kIbugPointCount; ++k) {
    float x = 0.0f;
    float y = 0.0f;
    // Extraction skips any whitespace, so line breaks between the numbers are not significant.
    if (!(in >> x >> y)) {
      throw CommandError(name + ": point " + std::to_string(k + 1) +
                         " of 68 is missing or not two numbers");
    }
    // The first pixel's centre, (1, 1) in the file, becomes (0.5, 0.5); likewise 100.5 200 becomes
    // (100, 199.5).
    points[k] = {x - kPtsOriginShift, y - kPtsOriginShift};
  }
  // A 69th point would put a number in `word` and fail here. Text after the closing brace is not
  // looked at.
  if (!(in >> word) || word != "}") {
    throw CommandError(name + ": more than 68 points, or no closing '}'");
  }
  return points;
}

}  // namespace

tools::Ibug68Points read_ibug68_points(const std::string& bytes, const std::string& name,
                                       bool* from_pts) {
  const bool json = starts_with_bracket(bytes);
  // Set before parsing, so the caller's flag is filled even when the parser throws.
  if (from_pts != nullptr) {
    *from_pts = !json;
  }
  return json ? points_from_json(bytes, name) : points_from_pts(bytes, name);
}

std::vector<FrameSource> read_ibug68_frames(const std::vector<std::string>& paths,
                                            const Ibug68Camera& camera) {
  // True only if all four intrinsics are absent; a single given value drops the "no intrinsics
  // given" part of the note.
  const bool assumed = !camera.fx && !camera.fy && !camera.cx && !camera.cy;
  const float width = static_cast<float>(camera.image_width);
  const float height = static_cast<float>(camera.image_height);
  std::vector<FrameSource> frames;
  for (const std::string& path : paths) {
    const std::string name = display_name(path);
    bool from_pts = false;
    const tools::Ibug68Points points =
        read_ibug68_points(read_input_file(path, "a 68-point file"), name, &from_pts);
    FrameSource source{name, FitFrame{}, {}};
    // Each missing value is filled on its own, and fy prefers a given fx over the width. For a 640
    // x 480 image with only fx = 500, this gives fy = 500, cx = 320 and cy = 240.
    source.frame.fx = camera.fx.value_or(width);
    source.frame.fy = camera.fy.value_or(camera.fx.value_or(width));
    source.frame.cx = camera.cx.value_or(width / 2.0f);
    source.frame.cy = camera.cy.value_or(height / 2.0f);
    tools::set_frame_points_from_ibug68(points, source.frame);
    source.input_note =
        std::string(from_pts ? "68 ibug points from .pts (1-based pixels, moved by -0.5)"
                             : "68 ibug points from JSON") +
        (assumed ? "; no intrinsics given: fx = fy = image width, principal point at the image "
                   "centre"
                 : "");
    frames.push_back(std::move(source));
  }
  return frames;
}

}  // namespace facefit::cli
