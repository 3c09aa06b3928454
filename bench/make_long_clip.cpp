// make_long_clip: videos for measuring `facefit video`: a short clip played over and over (what
// the command holds in memory along a long video), or at another size (its speed by frame size).
//
//   facefit_make_long_clip [--frames N] [--size WxH] IN OUT.avi
//
// Writes N frames (by default as many as IN has) of IN looped, scaled to W x H when given, as
// Motion JPEG in AVI at IN's frame rate.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "facefit_make_long_clip: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  int frames = 0;
  cv::Size size;
  int next = 1;
  for (; next + 1 < argc && argv[next][0] == '-'; next += 2) {
    const std::string option = argv[next];
    if (option == "--frames") {
      frames = std::atoi(argv[next + 1]);
    } else if (option == "--size" &&
               std::sscanf(argv[next + 1], "%dx%d", &size.width, &size.height) == 2) {
    } else {
      return fail("unknown option " + option);
    }
  }
  if (argc - next != 2 || frames < 0 || size.width < 0 || size.height < 0) {
    std::fprintf(stderr, "usage: facefit_make_long_clip [--frames N] [--size WxH] IN OUT.avi\n");
    return 2;
  }
  const std::string in = argv[next];
  const std::string out = argv[next + 1];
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
