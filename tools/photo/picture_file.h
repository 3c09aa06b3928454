#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

// A picture file as the photo tools read it: the pixels, turned upright by the EXIF orientation,
// and the focal length its EXIF data gives for the camera rules. The file is read once (a FIFO,
// `<(...)` or /dev/stdin work like a file), its size taken from its header and refused past a
// pixel cap before anything is decoded, then decoded from memory.
namespace facefit::photo {

// The most bytes a picture file may hold: 256 MiB, several times a 64-megapixel PNG.
constexpr std::uint64_t kMaxPictureFileBytes = std::uint64_t{256} << 20;

// The most pixels a picture may have: 2^26 (64 megapixels, 8192 x 8192). A picture's decoded
// size does not follow from its file's (a 3 MB PNG can hold 30000 x 30000 pixels), so the size
// its header states is checked before it is decoded.
constexpr std::uint64_t kMaxPicturePixels = std::uint64_t{1} << 26;

struct PictureFile {
  cv::Mat picture;                        // BGR, 8 bits per channel
  std::optional<double> exif_focal_35mm;  // millimetres, when the file has one
};

struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size that the header of a PNG, JPEG or WebP file states, read by libpng, libjpeg and
// libwebp (the libraries OpenCV decodes them with); none for another format or a damaged header.
std::optional<PictureSize> picture_header_size(const std::string& bytes);

// Throws std::runtime_error "<path>: <reason>" for a file that cannot be read, is a directory,
// holds more than kMaxPictureFileBytes, is not a PNG, JPEG or WebP picture ("not a picture
// facefit reads"), states more than kMaxPicturePixels pixels, or does not decode.
PictureFile read_picture_file(const std::string& path);

}  // namespace facefit::photo
