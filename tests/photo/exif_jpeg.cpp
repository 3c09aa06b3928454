/*
 * Encodes the picture, then inserts a one-tag EXIF segment into the finished bytes, leaving the
 * compressed image untouched.
 */
#include "exif_jpeg.h"

#include <cstdlib>

#include <libexif/exif-data.h>
#include <opencv2/imgcodecs.hpp>

namespace facefit::photo_test {

std::vector<std::uint8_t> jpeg_with_focal_35mm(const cv::Mat& picture, unsigned focal_35mm) {
  std::vector<std::uint8_t> jpeg;
  cv::imencode(".jpg", picture, jpeg);
  ExifData* data = exif_data_new();
  exif_data_set_byte_order(data, EXIF_BYTE_ORDER_INTEL);
  ExifEntry* entry = exif_entry_new();
  // The entry joins its directory first, because initialising it looks up the byte order through
  // its parents.
  exif_content_add_entry(data->ifd[EXIF_IFD_EXIF], entry);
  exif_entry_initialize(entry, EXIF_TAG_FOCAL_LENGTH_IN_35MM_FILM);
  exif_set_short(entry->data, EXIF_BYTE_ORDER_INTEL, static_cast<ExifShort>(focal_35mm));
  // The directory keeps its own reference to the entry.
  exif_entry_unref(entry);
  unsigned char* block = nullptr;
  unsigned int size = 0;
  exif_data_save_data(data, &block, &size);
  exif_data_unref(data);
  const std::size_t length = size + 2;  // the segment length counts itself
  // High byte first as JPEG requires, whatever the EXIF byte order: a 300-byte block gives 302,
  // stored as 01 2E.
  std::vector<std::uint8_t> segment = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                       static_cast<std::uint8_t>(length & 0xFF)};
  segment.insert(segment.end(), block, block + size);
  std::free(block);
  jpeg.insert(jpeg.begin() + 2, segment.begin(), segment.end());
  return jpeg;
}

}  // namespace facefit::photo_test
