#include "photo/picture_file.h"

#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "photo/picture_camera.h"

namespace facefit::photo {

PictureFile read_picture_file(const std::string& path) {
  PictureFile file;
  file.picture = cv::imread(path, cv::IMREAD_COLOR);
  if (file.picture.empty()) {
    throw std::runtime_error(path + ": not a picture OpenCV can read");
  }
  file.exif_focal_35mm = exif_focal_length_35mm(path);
  return file;
}

}  // namespace facefit::photo
