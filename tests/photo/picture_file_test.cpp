#include "photo/picture_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <opencv2/imgcodecs.hpp>

#include "exif_jpeg.h"
#include "support/test_models.h"

namespace facefit::photo {
namespace {

std::string encoded(const cv::Mat& picture, const char* extension) {
  std::vector<std::uint8_t> bytes;
  EXPECT_TRUE(cv::imencode(extension, picture, bytes)) << extension;
  return {bytes.begin(), bytes.end()};
}

// The start of a PNG of width x height: its header and its first compressed data, as a file cut
// short after a few kilobytes of a huge picture would be. The rest is never made.
std::string png_start(std::uint32_t width, std::uint32_t height) {
  std::string bytes;
  png_structp writer = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(writer);
  png_set_write_fn(
      writer, &bytes,
      [](png_structp png, png_bytep data, png_size_t size) {
        static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<char*>(data), size);
      },
      [](png_structp) {});
  png_set_IHDR(writer, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer, info);
  // Rows until the compressor has put out its first data chunk (the reader stops at it).
  const std::vector<png_byte> row(3 * static_cast<std::size_t>(width), 128);
  for (std::uint32_t y = 0; y < height && bytes.find("IDAT") == std::string::npos; ++y) {
    png_write_row(writer, row.data());
  }
  png_destroy_write_struct(&writer, &info);
  return bytes;
}

TEST(PictureHeaderSize, IsTheStatedSizeForEachFormatAndNoneForOthers) {
  const cv::Mat picture(16, 24, CV_8UC3, cv::Scalar(40, 90, 160));
  for (const char* extension : {".png", ".jpg", ".webp"}) {
    SCOPED_TRACE(extension);
    const std::optional<PictureSize> size = picture_header_size(encoded(picture, extension));
    ASSERT_TRUE(size);
    EXPECT_EQ(size->width, 24u);
    EXPECT_EQ(size->height, 16u);
  }
  const std::optional<PictureSize> huge = picture_header_size(png_start(30000, 20000));
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->width, 30000u);
  EXPECT_EQ(huge->height, 20000u);
  EXPECT_FALSE(picture_header_size(encoded(picture, ".bmp")));
  EXPECT_FALSE(picture_header_size("not a picture"));
  EXPECT_FALSE(picture_header_size(""));
}

// A picture is refused by the size its header states, one pixel past the cap, before anything
// is decoded; at the cap it is decoded (as far as the cut file allows).
TEST(ReadPictureFile, RefusesAPicturePastThePixelCapBeforeDecoding) {
  const std::uint32_t width = 8192;
  const std::string over =
      png_start(width, static_cast<std::uint32_t>(kMaxPicturePixels / width) + 1);
  const std::string at = png_start(width, static_cast<std::uint32_t>(kMaxPicturePixels / width));
  const testing::TemporaryFile over_file(std::vector<std::uint8_t>(over.begin(), over.end()));
  const testing::TemporaryFile at_file(std::vector<std::uint8_t>(at.begin(), at.end()));
  try {
    read_picture_file(over_file.path());
    ADD_FAILURE() << "decoded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), over_file.path() +
                                             ": a picture of 8192 x 8193 pixels, more than the "
                                             "67108864 a picture may have");
  }
  try {
    read_picture_file(at_file.path());
    ADD_FAILURE() << "a cut file decoded";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              at_file.path() + ": its header reads, but OpenCV cannot decode the picture");
  }
}

// A FIFO can be opened and read once only: the picture and its EXIF data come from that one read.
TEST(ReadPictureFile, ReadsAFifoOnce) {
  const cv::Mat picture(16, 24, CV_8UC3, cv::Scalar(40, 90, 160));
  const std::vector<std::uint8_t> jpeg = photo_test::jpeg_with_focal_35mm(picture, 28);
  const std::string fifo =
      ::testing::TempDir() + "/picture_" + std::to_string(::getpid()) + ".fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    std::FILE* out = std::fopen(fifo.c_str(), "wb");
    std::fwrite(jpeg.data(), 1, jpeg.size(), out);
    std::fclose(out);
  });
  const PictureFile read = read_picture_file(fifo);
  writer.join();
  std::remove(fifo.c_str());
  EXPECT_EQ(read.picture.size(), picture.size());
  EXPECT_EQ(read.exif_focal_35mm, std::optional<double>(28.0));
}

}  // namespace
}  // namespace facefit::photo
