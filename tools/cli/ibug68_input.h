#pragma once

#include <string>
#include <vector>

#include "cli/frame_input.h"
#include "landmarks/ibug68_adapter.h"

// 68-point landmark files for `facefit fit --ibug68`.
namespace facefit::cli {

// The camera of a 68-point frame: the given intrinsics, or without them fx = fy = image width and
// the principal point at the image centre.
struct Ibug68Camera {
  int image_width = 0;
  int image_height = 0;
  std::optional<float> fx, fy, cx, cy;
};

// The points of one file, in ibug order and in the frame's pixel coordinates (the image spans
// [0, W] x [0, H], pixel (0, 0) has its centre at (0.5, 0.5)). Two formats, told apart by content:
//   a JSON list of 68 [x, y] pairs (text starting with '['), read as such;
//   the .pts annotation format ("version: 1", "n_points: 68", "{", 68 lines "x y", "}"), whose
//   300-W files count pixels from 1 (the first pixel's centre at (1, 1)): 0.5 is subtracted from
//   both coordinates.
// Throws CommandError "<file>: <reason>".
tools::Ibug68Points read_ibug68_points(const std::string& bytes, const std::string& name,
                                       bool* from_pts = nullptr);

// One frame per file: the camera above and the 122 frame points built by the adapter. Each
// FrameSource's input_note says how the points and the camera were read.
std::vector<FrameSource> read_ibug68_frames(const std::vector<std::string>& paths,
                                            const Ibug68Camera& camera);

}  // namespace facefit::cli
