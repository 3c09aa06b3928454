/*
 * Encodes a clip with OpenCV, then edits the finished file as raw bytes. Frames are found by their
 * JPEG markers, so no container parsing is needed. Whatever the container states ahead of the
 * first frame stays as written for the whole clip.
 */
#include "damaged_video.h"

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace facefit::photo_test {
namespace {

// Where each frame's JPEG data starts: its start-of-image marker, FF D8.
std::vector<std::size_t> jpeg_starts(const std::vector<char>& bytes) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
    // Plain char may be signed, where 0xFF reads back as -1 and would not equal 255.
    if (static_cast<unsigned char>(bytes[i]) == 0xFF &&
        static_cast<unsigned char>(bytes[i + 1]) == 0xD8) {
      starts.push_back(i);
    }
  }
  return starts;
}

}  // namespace

void write_test_video(const std::string& path, int damage_frame, int keep_frames) {
  {
    // The enclosing block destroys the writer, which finishes the file, before it is read back.
    cv::VideoWriter writer(path, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                           cv::Size(320, 240));
    if (!writer.isOpened()) {
      throw std::runtime_error(path + ": OpenCV cannot write Motion JPEG here");
    }
    for (int frame = 0; frame < kDamagedVideoFrames; ++frame) {
      cv::Mat picture(240, 320, CV_8UC3);
      for (int row = 0; row < picture.rows; ++row) {
        picture.row(row).setTo(cv::Scalar(row / 2, 100 + frame * 5, 200 - row / 3));
      }
      cv::putText(picture, std::to_string(frame), cv::Point(120, 150), cv::FONT_HERSHEY_SIMPLEX,
                  2.0, cv::Scalar(255, 255, 255), 3);
      writer.write(picture);
    }
  }
  std::vector<char> bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::vector<std::size_t> starts = jpeg_starts(bytes);
  // Marker n is taken as frame n below, so a stray or absent one would shift the edits.
  if (starts.size() != static_cast<std::size_t>(kDamagedVideoFrames)) {
    throw std::runtime_error(path + ": not one JPEG per frame");
  }
  if (damage_frame >= 0) {
    // The quantisation and Huffman tables follow the marker: without them nothing decodes.
    const std::size_t start = starts[static_cast<std::size_t>(damage_frame)] + 2;
    for (std::size_t i = start; i < start + 300; ++i) {
      bytes[i] = 0x11;
    }
  }
  if (keep_frames >= 0) {
    // Cuts just before the next frame's marker: 3 keeps frames 0 to 2, and 0 keeps no picture.
    bytes.resize(starts[static_cast<std::size_t>(keep_frames)]);
  }
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace facefit::photo_test
