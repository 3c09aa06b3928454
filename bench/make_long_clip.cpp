// make_long_clip: videos for measuring `facefit video`: a short clip played over and over (what
// the command holds in memory along a long video), or at another size (its speed by frame size).
//
//   facefit_make_long_clip [--frames N] [--size WxH] IN OUT.avi
//
// Writes N frames (by default as many as IN has) of IN looped, scaled to W x H when given, as
// Motion JPEG in AVI at IN's frame rate.

#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "facefit_make_long_clip: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("A long video made from a short one played over and over, or at another size.",
               "facefit_make_long_clip");
  int frames = 0;
  std::string size_text;
  std::string in;
  std::string out;
  app.add_option("--frames", frames, "Frames to write (default: as many as IN has)")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--size", size_text, "Scale the frames to W x H")->type_name("WxH");
  app.add_option("in", in, "The video to loop")->required()->check(CLI::ExistingFile);
  app.add_option("out", out, "Motion JPEG in AVI")->required();
  CLI11_PARSE(app, argc, argv);
  cv::Size size;
  if (!size_text.empty() &&
      (std::sscanf(size_text.c_str(), "%dx%d", &size.width, &size.height) != 2 || size.width <= 0 ||
       size.height <= 0)) {
    return fail("--size " + size_text + ": give W x H as 640x480");
  }
  cv::VideoCapture capture(in);
  cv::Mat frame;
  if (!capture.isOpened() || !capture.read(frame)) {
    return fail(in + ": not a video OpenCV can read");
  }
  if (frames == 0) {
    frames = static_cast<int>(capture.get(cv::CAP_PROP_FRAME_COUNT));
  }
  const double fps = capture.get(cv::CAP_PROP_FPS);
  const cv::Size written_size = size.area() > 0 ? size : frame.size();
  cv::VideoWriter writer(out, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps > 0 ? fps : 25.0,
                         written_size);
  if (!writer.isOpened()) {
    return fail(out + ": cannot write");
  }
  cv::Mat scaled;
  for (int written = 0; written < frames; ++written) {
    if (size.area() > 0) {
      cv::resize(frame, scaled, size, 0.0, 0.0, cv::INTER_AREA);
      writer.write(scaled);
    } else {
      writer.write(frame);
    }
    if (!capture.read(frame)) {
      capture.open(in);
      capture.read(frame);
    }
  }
  return 0;
}
