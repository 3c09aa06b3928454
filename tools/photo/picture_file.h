#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

// A picture file as the photo tools read it: the pixels, turned upright by the EXIF orientation,
// and the focal length its EXIF data gives for the camera rules.
namespace facefit::photo {

struct PictureFile {
  cv::Mat picture;                        // BGR, 8 bits per channel
  std::optional<double> exif_focal_35mm;  // millimetres, when the file has one
};

// Throws std::runtime_error "<path>: not a picture OpenCV can read" when the file cannot be
// decoded.
PictureFile read_picture_file(const std::string& path);

}  // namespace facefit::photo
