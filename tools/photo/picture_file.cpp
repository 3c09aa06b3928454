/*
 * Turns a picture file into decoded pixels and an EXIF focal length, working from one in-memory
 * copy of its bytes. The header is offered to a PNG, a JPEG and a WebP reader in turn, and the
 * size found is held against the pixel cap before OpenCV allocates and decodes the picture. The
 * header readers report failure as an empty result; read_picture_file turns that into an exception
 * naming the path.
 */
#include "photo/picture_file.h"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>

#include <opencv2/imgcodecs.hpp>

#include "io/bounded_file.h"
#include "photo/picture_camera.h"

namespace facefit::photo {
namespace {

std::optional<PictureSize> png_size(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // libpng's simplified interface reads the header alone and reports errors by its result.
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::nullopt;
  }
  const PictureSize size{image.width, image.height};
  // No png_image_finish_read follows, so the read state that the begin call allocated has to be
  // released here.
  png_image_free(&image);
  return size;
}

// libjpeg reports errors through error_exit, which must not return: it jumps back here.
struct JpegErrors {
  // Must stay the first member: jump_back casts the decoder's pointer to this manager back to the
  // whole JpegErrors.
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

extern "C" void jump_back(j_common_ptr decoder) {
  std::longjmp(reinterpret_cast<JpegErrors*>(decoder->err)->back, 1);
}

extern "C" void stay_quiet(j_common_ptr, int) {}

// Only plain C objects live in this frame, so leaving it by longjmp skips no destructor.
bool read_jpeg_header(const std::string& bytes, PictureSize& size) {
  jpeg_decompress_struct decoder{};
  JpegErrors errors{};
  // jpeg_std_error fills in every handler, so the two replacements must be set after it.
  decoder.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump_back;
  errors.manager.emit_message = stay_quiet;
  // Set before jpeg_create_decompress, which can itself raise an error. The decoder starts zeroed,
  // so destroying it after such an early failure finds no memory manager to release.
  if (setjmp(errors.back) != 0) {
    jpeg_destroy_decompress(&decoder);
    return false;
  }
  jpeg_create_decompress(&decoder);
  jpeg_mem_src(&decoder, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  // TRUE makes a stream that holds only tables an error, which returns through the jump above.
  const bool read = jpeg_read_header(&decoder, TRUE) == JPEG_HEADER_OK;
  size = {decoder.image_width, decoder.image_height};
  jpeg_destroy_decompress(&decoder);
  return read;
}

std::optional<PictureSize> jpeg_size(const std::string& bytes) {
  PictureSize size;
  return read_jpeg_header(bytes, size) ? std::optional<PictureSize>(size) : std::nullopt;
}

std::optional<PictureSize> webp_size(const std::string& bytes) {
  int width = 0;
  int height = 0;
  if (WebPGetInfo(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width,
                  &height) == 0) {
    return std::nullopt;
  }
  return PictureSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

}  // namespace

std::optional<PictureSize> picture_header_size(const std::string& bytes) {
  for (const auto read_size : {png_size, jpeg_size, webp_size}) {
    if (const std::optional<PictureSize> size = read_size(bytes)) {
      return size;
    }
  }
  return std::nullopt;
}

PictureFile read_picture_file(const std::string& path) {
  const std::string bytes =
      tools::read_bounded_file(path, {path, kMaxPictureFileBytes, "a picture file"});
  const std::optional<PictureSize> size = picture_header_size(bytes);
  if (!size) {
    throw std::runtime_error(path + ": not a picture facefit reads (PNG, JPEG or WebP)");
  }
  // Widened before multiplying: in 32 bits, 65536 x 65536 would wrap to 0 and pass the cap.
  const std::uint64_t pixels = std::uint64_t{size->width} * size->height;
  if (pixels > kMaxPicturePixels) {
    throw std::runtime_error(path + ": a picture of " + std::to_string(size->width) + " x " +
                             std::to_string(size->height) + " pixels, more than the " +
                             std::to_string(kMaxPicturePixels) + " a picture may have");
  }
  PictureFile file;
  // The Mat borrows the bytes without copying them, so `bytes` must live until decoding ends;
  // imdecode only reads them, hence the const_cast. The file cap of 2^28 bytes keeps the size
  // within int.
  const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U, const_cast<char*>(bytes.data()));
  // IMREAD_COLOR also applies the EXIF orientation, so a 4000 x 3000 file marked as a quarter turn
  // comes out 3000 x 4000.
  file.picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
  if (file.picture.empty()) {
    throw std::runtime_error(path + ": its header reads, but OpenCV cannot decode the picture");
  }
  file.exif_focal_35mm = exif_focal_length_35mm(bytes);
  return file;
}

}  // namespace facefit::photo
