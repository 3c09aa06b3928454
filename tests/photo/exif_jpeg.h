#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace facefit::photo_test {

// The picture as JPEG with an EXIF block holding FocalLengthIn35mmFilm (0: "unknown"), built
// with libexif and spliced in after the JPEG's start-of-image marker as an APP1 segment.
std::vector<std::uint8_t> jpeg_with_focal_35mm(const cv::Mat& picture, unsigned focal_35mm);

}  // namespace facefit::photo_test
