#pragma once

#include <string>

// Motion JPEG videos for the tests of reading video, made with OpenCV: whole, with one frame's
// JPEG data damaged, or cut off part way.
namespace facefit::photo_test {

constexpr int kDamagedVideoFrames = 12;
constexpr int kDamagedFrame = 5;

// 12 frames of 320 x 240 at 10 frames per second, each a smooth gradient with its number on it.
// With `damage_frame` set, that frame's JPEG header is overwritten, so no decoder can read it;
// with `keep_frames` set, the file ends after that many frames' data.
void write_test_video(const std::string& path, int damage_frame = -1, int keep_frames = -1);

}  // namespace facefit::photo_test
