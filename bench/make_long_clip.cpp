// make_long_clip: a long video for measuring what `facefit video` holds in memory, made from a
// short one played over and over.
//
//   facefit_make_long_clip [--frames 10000] IN OUT.avi
//
// Writes the first FRAMES frames of IN looped (Motion JPEG in AVI, IN's size and frame rate).

#include <cstdio>
#include <cstdlib>
#include <string>

#include <opencv2/videoio.hpp>

int main(int argc, char** argv) {
  int frames = 10000;
  int next = 1;
  if (argc > 2 && std::string(argv[1]) == "--frames") {
    frames = std::atoi(argv[2]);
    next = 3;
  }
  if (argc - next != 2 || frames <= 0) {
    std::fprintf(stderr, "usage: facefit_make_long_clip [--frames N] IN OUT.avi\n");
    return 2;
  }
  const std::string in = argv[next];
  const std::string out = argv[next + 1];
  cv::VideoCapture capture(in);
  if (!capture.isOpened()) {
    std::fprintf(stderr, "facefit_make_long_clip: %s: not a video OpenCV can read\n", in.c_str());
    return 1;
  }
  const double fps = capture.get(cv::CAP_PROP_FPS);
  cv::Mat frame;
  if (!capture.read(frame)) {
    std::fprintf(stderr, "facefit_make_long_clip: %s: holds no frame\n", in.c_str());
    return 1;
  }
  cv::VideoWriter writer(out, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps > 0 ? fps : 25.0,
                         frame.size());
  if (!writer.isOpened()) {
    std::fprintf(stderr, "facefit_make_long_clip: %s: cannot write\n", out.c_str());
    return 1;
  }
  for (int written = 0; written < frames; ++written) {
    writer.write(frame);
    if (!capture.read(frame)) {
      capture.open(in);
      capture.read(frame);
    }
  }
  return 0;
}
