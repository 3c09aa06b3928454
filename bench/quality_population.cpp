// quality_population: a population of detector failures and of good faces built from Debian's
// pictures, fitted as `facefit photo` fits them, and how the quality figure (photo/fit_quality.h)
// sorts them.
//
//   facefit_quality_population --model M.bin [--csv OUT.csv] [--overlay-dir DIR]
//
// Good faces:
//   - dlib's example faces (libdlib19.1): the detector's faces that overlap a face dlib's
//     annotations mark (intersection over union at least 0.4), in the pictures and mirrored, at
//     their size and enlarged by 1.5;
//   - skimage's astronaut, OpenCV's messi5, basketball1 and basketball2, the face each shows (the
//   surest find);
//   - every second frame of OpenCV's Megamind clip, every face found.
// Detector failures, each a kind of its own:
//   - no annotated face: the detector's faces in dlib's annotated pictures that overlap no
//     annotated face (intersection over union below 0.1);
//   - rotated: the face pictures (and five frames of the clip) turned by 90, 180 and 270
//     degrees, every face the detector finds (doubling the picture twice, as the photo command
//     does);
//   - non-face: patterned and face-free pictures of skimage and OpenCV (bricks, gravel, a cat, a
//     baboon, a chessboard, text, fruit, ...), at their size and halved, every face found the
//     same way;
//   - two heads: the points placed in the square box around two neighbouring annotated faces, as
//     a detector that merges a crowd gives it;
//   - one eye: the points placed in a box of 0.45 of the face's side around each eye of a good
//     face, the size of a small false find;
//   - shifted: the points placed in a good face's box moved by half its side sideways or down;
//   - cut: the picture cut through the middle of a good face (above the nose, or beside it) and
//     the points placed in the face's box, which the cut leaves half empty.
// The boxes the points are placed in by hand have no detector score.
//
// It prints, per kind, the faces, those the library refused, those accepted and flagged, and per
// figure how many it flags; for the good faces, the range of every figure.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "landmarks/ibug68_adapter.h"
#include "model/expression_fitter.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "photo/box_following.h"
#include "photo/dlib_face_detector.h"
#include "photo/fit_quality.h"
#include "photo/picture_camera.h"
#include "tracking/tracking_fitter.h"

namespace {

using facefit::photo::DetectedFace;
using facefit::photo::FitQuality;

// Folders where the Debian packages install their pictures. File names are joined straight onto
// them, so the closing slash has to stay.
const std::string kDlibFaces = "/usr/share/doc/libdlib19.1/examples/faces/";
const std::string kSkimage = "/usr/lib/python3/dist-packages/skimage/data/";
const std::string kOpencv = "/usr/share/doc/opencv-doc/examples/data/";

// One judged face: `good` is the truth it was added with, `accepted` the library's own verdict,
// `quality` the figure under test. A face counts as caught when it was not accepted or its quality
// is poor.
struct Sample {
  std::string kind;
  std::string source;
  bool good = false;
  bool accepted = false;
  FitQuality quality;
};

// The boxes are in pixels of the picture as shipped, so whoever scales or mirrors the picture has
// to do the same to them. An image without boxes keeps an empty list, and every face found in it
// then counts as a failure.
struct Annotated {
  std::string file;
  std::vector<cv::Rect2d> faces;
};

// dlib's annotation files: <image file='...'> with <box top= left= width= height=/> inside.
std::vector<Annotated> read_annotations(const std::string& path) {
  std::ifstream in(path);
  if (!in) {
    throw std::runtime_error(path + ": missing (libdlib19.1 ships it)");
  }
  std::stringstream text;
  text << in.rdbuf();
  const std::string xml = text.str();
  // The body is matched with [\s\S] because a dot does not match a line break in this grammar. The
  // lazy *? ends the match at the first </image>; a greedy one would swallow the images that
  // follow.
  const std::regex image("<image file='([^']+)'[^>]*>([\\s\\S]*?)</image>");
  // Top and left may be negative, for a box that starts outside the picture. The attributes are
  // matched in exactly this order.
  const std::regex box("<box top='(-?\\d+)' left='(-?\\d+)' width='(\\d+)' height='(\\d+)'");
  std::vector<Annotated> images;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), image); it != std::sregex_iterator();
       ++it) {
    Annotated annotated{(*it)[1], {}};
    // The regex iterators point into the string they search, so the body is kept in a named string
    // that outlives the inner loop.
    const std::string body = (*it)[2];
    for (auto b = std::sregex_iterator(body.begin(), body.end(), box); b != std::sregex_iterator();
         ++b) {
      // The file gives top before left while cv::Rect2d takes x, y, width, height, hence the
      // groups 2, 1, 3, 4. Top 10, left 20, width 30, height 40 becomes Rect2d(20, 10, 30, 40).
      annotated.faces.emplace_back(std::stod((*b)[2]), std::stod((*b)[1]), std::stod((*b)[3]),
                                   std::stod((*b)[4]));
    }
    images.push_back(annotated);
  }
  return images;
}

// cv::imread answers an unreadable file with an empty picture, not an exception; here that becomes
// an error that ends the run. add_non_faces calls cv::imread itself, because there a missing
// picture is skipped.
cv::Mat read_picture(const std::string& path) {
  const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
  if (picture.empty()) {
    throw std::runtime_error(path + ": missing (libdlib19.1, python3-skimage and opencv-doc)");
  }
  return picture;
}

// Intersection over union, from 0 for boxes apart to 1 for equal ones. Two boxes of 100 by 100,
// one moved sideways by 50, share 5000 pixels: 5000 / (20000 - 5000) = 0.33, which add_dlib_faces
// takes neither as a match nor as a failure.
double overlap(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double both = (a & b).area();
  return both / (a.area() + b.area() - both);
}

// Fits and judges faces one at a time with a single fitter and keeps the verdicts in the order
// they were added. The predictor is held by reference, so its owner has to outlive the Population.
class Population {
 public:
  // fitter_ is built from the member model_, since the parameter has been moved from by then. That
  // works because model_ is declared before fitter_, and members are initialised in the order of
  // their declaration.
  Population(std::shared_ptr<const facefit::FaceModel> model,
             const facefit::photo::LandmarkPredictor& predictor)
      : model_(std::move(model)), predictor_(predictor), fitter_(model_) {}

  // Fits the points of `face` in `picture` as the photo command does, with the default camera.
  void add(const std::string& kind, const std::string& source, bool good, const cv::Mat& picture,
           const cv::Rect2d& box, const facefit::tools::Ibug68Points& points,
           std::optional<double> score, double scale = 1.0) {
    // No focal length is passed, so the camera follows from the picture's size alone; enlarged,
    // turned and cut copies are treated like the pictures they come from.
    const facefit::photo::PictureCamera camera =
        facefit::photo::choose_camera({}, picture.cols, picture.rows, std::nullopt);
    FitFrame frame{};
    frame.fx = camera.intrinsics.fx;
    frame.fy = camera.intrinsics.fy;
    frame.cx = camera.intrinsics.cx;
    frame.cy = camera.intrinsics.cy;
    facefit::tools::set_frame_points_from_ibug68(points, frame);
    const facefit::tools::TrackedFit fit = facefit::tools::fit_single_frame(fitter_, model_, frame);
    Sample sample{kind, source, good, fit.face.accepted, {}};
    // Without a reprojection there is nothing to measure, and the sample keeps the default quality
    // it was created with.
    if (fit.reprojection) {
      facefit::photo::FaceEvidence evidence;
      evidence.box = box;
      evidence.detector_score = score;
      evidence.box_following = facefit::photo::box_following(
          predictor_, facefit::photo::grey_picture(picture), box, scale);
      sample.quality =
          facefit::photo::fit_quality(*model_, fit.fitted, *fit.reprojection, evidence);
    }
    // The sample is stored before any drawing: draw_misjudged reads it back as samples_.back(),
    // and the new count is its number, so the first face is number 1.
    samples_.push_back(sample);
    // Equal values mean a wrong verdict: a good face that was caught (true == true) or a failure
    // that passed (false == false).
    const bool misjudged = sample.good == (!sample.accepted || sample.quality.poor);
    if (misjudged && !overlay_dir_.empty()) {
      draw_misjudged(picture, box, points, samples_.size());
    }
  }

  // Where each misjudged face (a good one flagged, a failure passed) is drawn, cut out of its
  // picture with the box and the points.
  void set_overlay_dir(const std::string& dir) { overlay_dir_ = dir; }

  void add_detection(const std::string& kind, const std::string& source, bool good,
                     const cv::Mat& picture, const DetectedFace& face) {
    // `upsampling` counts doublings, so 0, 1 and 2 become the scales 1, 2 and 4. add() passes the
    // scale on to box_following together with the box.
    add(kind, source, good, picture, face.box, facefit::photo::ibug68_points(face.points),
        face.score, std::ldexp(1.0, face.upsampling));
  }

  const std::vector<Sample>& samples() const { return samples_; }

 private:
  void draw_misjudged(const cv::Mat& picture, const cv::Rect2d& box,
                      const facefit::tools::Ibug68Points& points, std::size_t number) const {
    // Copies of a cv::Mat share their pixels. Drawing without the clone would mark the caller's
    // picture, in which further faces are still to be fitted.
    cv::Mat drawn = picture.clone();
    cv::rectangle(drawn, box, cv::Scalar(0, 200, 255), 1);
    for (const Eigen::Vector2f& point : points) {
      cv::circle(drawn, cv::Point(static_cast<int>(point.x()), static_cast<int>(point.y())), 1,
                 cv::Scalar(60, 220, 60), cv::FILLED);
    }
    // The cut-out is a square of twice the box's longer side, centred on the box and clipped to
    // the picture. A box of 100 by 80 at (50, 40) gives a square of 200 at (0, -20), of which the
    // rows 0 to 179 remain in a large enough picture.
    const double side = 2.0 * std::max(box.width, box.height);
    const cv::Rect around =
        cv::Rect(cv::Rect2d(box.x + 0.5 * box.width - 0.5 * side,
                            box.y + 0.5 * box.height - 0.5 * side, side, side)) &
        cv::Rect(0, 0, drawn.cols, drawn.rows);
    cv::Mat crop;
    // The width is always 300 and the height keeps the proportions: a clipped cut-out of 200 by
    // 180 becomes 300 by 270.
    cv::resize(drawn(around), crop, cv::Size(300, 300 * around.height / std::max(around.width, 1)));
    const Sample& sample = samples_.back();
    std::string name = std::to_string(number) + " " + sample.kind + " " + sample.source;
    for (char& c : name) {
      // Sources contain slashes and blanks, so everything but letters and digits becomes an
      // underscore; the number in front keeps the names distinct. The cast is needed because
      // std::isalnum is undefined for a negative char.
      c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    }
    cv::imwrite(overlay_dir_ + "/" + name + ".png", crop);
  }

  std::string overlay_dir_;
  std::shared_ptr<const facefit::FaceModel> model_;
  const facefit::photo::LandmarkPredictor& predictor_;
  facefit::ExpressionFitter fitter_;
  std::vector<Sample> samples_;
};

// Material for the failures placed by hand. The picture shares its pixels with the cv::Mat it was
// copied from, so a buffer that is written again must be cloned first. In the list of pair
// pictures the face stays empty and just the source and the picture are read.
struct GoodFace {
  std::string source;
  cv::Mat picture;
  DetectedFace face;
};

cv::Rect2d mirrored(const cv::Rect2d& box, int width) {
  return {width - 1 - box.x - box.width, box.y, box.width, box.height};
}

// The smallest square centred on the rectangle that encloses both boxes. Boxes of 40 by 40 at (0,
// 0) and (60, 10) are enclosed by 100 by 50, which gives a square of 100 at (0, -25). It is not
// clipped, so it may reach outside the picture.
cv::Rect2d square_around(const cv::Rect2d& a, const cv::Rect2d& b) {
  const cv::Rect2d both = a | b;
  const double side = std::max(both.width, both.height);
  return {both.x + 0.5 * both.width - 0.5 * side, both.y + 0.5 * both.height - 0.5 * side, side,
          side};
}

// Takes ibug numbers, which start at 1, with both ends included: 37 to 42 reads the indexes 36 to
// 41 and divides by 6. `last` must not be smaller than `first`.
Eigen::Vector2f mean_of(const facefit::tools::Ibug68Points& points, int first, int last) {
  Eigen::Vector2f sum = Eigen::Vector2f::Zero();
  for (int number = first; number <= last; ++number) {
    sum += points[static_cast<std::size_t>(number - 1)];
  }
  return sum / static_cast<float>(last - first + 1);
}

// The detector's faces on dlib's annotated pictures (and mirrored) that match an annotation; the
// pairs of neighbouring annotated faces.
void add_dlib_faces(Population& population, const facefit::photo::DlibFaceDetector& detector,
                    std::vector<GoodFace>& good, std::vector<GoodFace>& pair_pictures,
                    std::vector<std::pair<cv::Rect2d, cv::Rect2d>>& pairs) {
  std::vector<Annotated> images = read_annotations(kDlibFaces + "training.xml");
  for (const Annotated& more : read_annotations(kDlibFaces + "testing.xml")) {
    images.push_back(more);
  }
  for (const Annotated& image : images) {
    const cv::Mat original = read_picture(kDlibFaces + image.file);
    // Four versions of each picture are searched. The two at the shipped size also supply the good
    // faces and pairs that add_placed_failures works on; the enlarged ones just add detections.
    for (const auto& [mirror, scale] : {std::pair{false, 1.0}, std::pair{true, 1.0},
                                        std::pair{false, 1.5}, std::pair{true, 1.5}}) {
      cv::Mat picture;
      cv::resize(original, picture, cv::Size(), scale, scale, cv::INTER_LINEAR);
      std::vector<cv::Rect2d> faces = image.faces;
      for (cv::Rect2d& face : faces) {
        face = cv::Rect2d(face.x * scale, face.y * scale, face.width * scale, face.height * scale);
      }
      // The boxes are mirrored after they have been scaled, because picture.cols is the enlarged
      // width by now.
      if (mirror) {
        cv::flip(picture.clone(), picture, 1);
        for (cv::Rect2d& face : faces) {
          face = mirrored(face, picture.cols);
        }
      }
      const std::string source =
          image.file + (mirror ? " mirrored" : "") + (scale != 1.0 ? " enlarged" : "");
      for (const DetectedFace& found : detector.detect(picture)) {
        double best = 0.0;
        for (const cv::Rect2d& face : faces) {
          best = std::max(best, overlap(face, found.box));
        }
        // A find is judged by the annotated face it overlaps best. Between 0.1 and 0.4 it is
        // unclear whether the box is right, so such a find is left out of both groups.
        if (best >= 0.4) {
          population.add_detection("good: dlib's annotated faces", source, true, picture, found);
          if (scale == 1.0) {
            good.push_back({source, picture, found});
          }
        } else if (best < 0.1) {
          population.add_detection("failure: no annotated face", source, false, picture, found);
        }
      }
      if (scale != 1.0) {
        continue;
      }
      // Starting b after a takes each pair once and never pairs a face with itself.
      for (std::size_t a = 0; a < faces.size(); ++a) {
        for (std::size_t b = a + 1; b < faces.size(); ++b) {
          // The sum of a box's two corners is twice its centre, so half the difference of the sums
          // is the vector between the centres. Faces 40 and 60 wide have a mean width of 50 and
          // count as neighbours when their centres are less than 100 apart.
          const cv::Point2d between =
              (faces[a].tl() + faces[a].br() - faces[b].tl() - faces[b].br()) * 0.5;
          const double side = 0.5 * (faces[a].width + faces[b].width);
          if (std::hypot(between.x, between.y) < 2.0 * side) {
            // Both lists grow together: entry i of `pairs` belongs to the picture at entry i of
            // `pair_pictures`, and add_placed_failures relies on that.
            pair_pictures.push_back({source, picture, {}});
            pairs.emplace_back(faces[a], faces[b]);
          }
        }
      }
    }
  }
}

void add_single_faces(Population& population, const facefit::photo::DlibFaceDetector& detector,
                      std::vector<GoodFace>& good) {
  for (const std::string& path : {kSkimage + "astronaut.png", kOpencv + "messi5.jpg",
                                  kOpencv + "basketball1.png", kOpencv + "basketball2.png"}) {
    const cv::Mat picture = read_picture(path);
    const std::vector<DetectedFace> found = detector.detect(picture);
    // A picture in which nothing is found adds no sample, so a miss of the detector does not count
    // against the quality figure.
    if (!found.empty()) {
      population.add_detection("good: astronaut, messi5, basketball", path, true, picture,
                               found.front());
      good.push_back({path, picture, found.front()});
    }
  }
}

void add_clip_faces(Population& population, const facefit::photo::DlibFaceDetector& detector,
                    std::vector<GoodFace>& good, std::vector<cv::Mat>& rotated_frames) {
  cv::VideoCapture video(kOpencv + "Megamind.avi");
  if (!video.isOpened()) {
    throw std::runtime_error(kOpencv + "Megamind.avi: missing (opencv-doc ships it)");
  }
  cv::Mat frame;
  facefit::photo::DetectionSettings settings;
  // The frames are searched at their own size, without doubling, unlike the still pictures, which
  // use the detector's default settings.
  settings.max_upsampling = 0;
  for (int index = 0; video.read(frame); ++index) {
    if (index % 2 != 0) {
      continue;
    }
    for (const DetectedFace& found : detector.detect(frame, settings)) {
      const std::string source = "Megamind frame " + std::to_string(index);
      population.add_detection("good: Megamind frames", source, true, frame, found);
      // Faces of every 30th frame go on to the placed failures and frames at multiples of 60 to
      // the rotations. Both numbers are even, so these frames get past the skip above.
      if (index % 30 == 0) {
        // video.read() may write the next frame into the same buffer, so a frame that is kept
        // needs pixels of its own.
        good.push_back({source, frame.clone(), found});
      }
      if (index % 60 == 0) {
        rotated_frames.push_back(frame.clone());
      }
    }
  }
}

// A path that cannot be read ends the run here. Boxes, points and camera all belong to the turned
// picture: one of 640 by 480 is fitted as 480 by 640 after a quarter turn, and every find in it
// counts as a failure.
void add_rotated(Population& population, const facefit::photo::DlibFaceDetector& detector,
                 const std::vector<std::string>& paths, const std::vector<cv::Mat>& frames) {
  std::vector<std::pair<std::string, cv::Mat>> pictures;
  for (const std::string& path : paths) {
    pictures.emplace_back(path, read_picture(path));
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    pictures.emplace_back("Megamind frame " + std::to_string(60 * i), frames[i]);
  }
  for (const auto& [path, upright] : pictures) {
    for (const auto& [turn, name] : {std::pair{cv::ROTATE_90_CLOCKWISE, " turned 90"},
                                     std::pair{cv::ROTATE_180, " turned 180"},
                                     std::pair{cv::ROTATE_90_COUNTERCLOCKWISE, " turned 270"}}) {
      cv::Mat picture;
      cv::rotate(upright, picture, turn);
      for (const DetectedFace& found : detector.detect(picture)) {
        population.add_detection("failure: rotated", path + name, false, picture, found);
      }
    }
  }
}

// No annotation is consulted: whatever the detector finds here counts as a failure. A picture
// added to the list must therefore show no human face, or correct finds would be booked as
// failures that passed.
void add_non_faces(Population& population, const facefit::photo::DlibFaceDetector& detector) {
  const std::vector<std::string> paths = {kSkimage + "brick.png",
                                          kSkimage + "grass.png",
                                          kSkimage + "gravel.png",
                                          kSkimage + "chelsea.png",
                                          kSkimage + "coffee.png",
                                          kSkimage + "coins.png",
                                          kSkimage + "chessboard_RGB.png",
                                          kSkimage + "text.png",
                                          kSkimage + "rocket.jpg",
                                          kSkimage + "hubble_deep_field.jpg",
                                          kSkimage + "moon.png",
                                          kSkimage + "page.png",
                                          kSkimage + "motorcycle_left.png",
                                          kSkimage + "retina.jpg",
                                          kSkimage + "horse.png",
                                          kOpencv + "baboon.jpg",
                                          kOpencv + "fruits.jpg",
                                          kOpencv + "building.jpg",
                                          kOpencv + "starry_night.jpg",
                                          kOpencv + "board.jpg",
                                          kOpencv + "HappyFish.jpg",
                                          kOpencv + "smarties.png",
                                          kOpencv + "sudoku.png",
                                          kOpencv + "orange.jpg",
                                          kOpencv + "apple.jpg",
                                          kOpencv + "butterfly.jpg",
                                          kOpencv + "home.jpg",
                                          kOpencv + "graf1.png",
                                          kOpencv + "aloeL.jpg",
                                          kOpencv + "squirrel_cls.jpg",
                                          kOpencv + "stuff.jpg",
                                          kOpencv + "blox.jpg",
                                          kOpencv + "left01.jpg",
                                          kOpencv + "aero1.jpg",
                                          kOpencv + "box_in_scene.png",
                                          kOpencv + "cards.png",
                                          kOpencv + "leuvenA.jpg",
                                          kOpencv + "pic1.png",
                                          kOpencv + "rubberwhale1.png",
                                          kOpencv + "ela_original.jpg",
                                          kDlibFaces + "dogs.jpg"};
  for (const std::string& path : paths) {
    const cv::Mat original = cv::imread(path, cv::IMREAD_COLOR);
    if (original.empty()) {
      continue;  // not every Debian release ships every picture
    }
    // At its size and halved, so the search meets its patterns at other scales.
    for (const double scale : {1.0, 0.5}) {
      cv::Mat picture;
      // INTER_AREA averages the pixels that fall on one output pixel, so halving fine patterns
      // such as text or bricks does not produce moire that the original lacks.
      cv::resize(original, picture, cv::Size(), scale, scale, cv::INTER_AREA);
      for (const DetectedFace& found : detector.detect(picture)) {
        population.add_detection("failure: non-face", path + (scale != 1.0 ? " halved" : ""), false,
                                 picture, found);
      }
    }
  }
}

// Makes failures without the detector: one sample per pair, and seven per good face (two eyes,
// three shifts, two cuts). The detector score is passed as absent, so that figure cannot help to
// catch them.
void add_placed_failures(Population& population, const facefit::photo::LandmarkPredictor& predictor,
                         const std::vector<GoodFace>& good,
                         const std::vector<GoodFace>& pair_pictures,
                         const std::vector<std::pair<cv::Rect2d, cv::Rect2d>>& pairs) {
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    const cv::Mat grey = facefit::photo::grey_picture(pair_pictures[i].picture);
    const cv::Rect2d box = square_around(pairs[i].first, pairs[i].second);
    population.add("failure: two heads", pair_pictures[i].source, false, pair_pictures[i].picture,
                   box, predictor.place(grey, box), std::nullopt);
  }
  for (const GoodFace& face : good) {
    const cv::Mat grey = facefit::photo::grey_picture(face.picture);
    const cv::Rect2d& box = face.face.box;
    // A face box 200 wide gives eye boxes with a side of 90, each centred on the mean of that
    // eye's six points.
    const double side = 0.45 * box.width;
    for (const auto& [first, last] : {std::pair{37, 42}, std::pair{43, 48}}) {
      const Eigen::Vector2f eye =
          mean_of(facefit::photo::ibug68_points(face.face.points), first, last);
      const cv::Rect2d eye_box(eye.x() - 0.5 * side, eye.y() - 0.5 * side, side, side);
      // The scale 2.0 goes to place() and to add() alike, so that box_following is told the scale
      // at which these points were placed.
      population.add("failure: one eye", face.source, false, face.picture, eye_box,
                     predictor.place(grey, eye_box, 2.0), std::nullopt, 2.0);
    }
    // The shifts are fractions of the box: a box of 80 by 80 at (100, 50) moves to (140, 50), (60,
    // 50) and (100, 90).
    for (const cv::Point2d& by :
         {cv::Point2d(0.5, 0.0), cv::Point2d(-0.5, 0.0), cv::Point2d(0.0, 0.5)}) {
      const cv::Rect2d moved(box.x + by.x * box.width, box.y + by.y * box.height, box.width,
                             box.height);
      population.add("failure: shifted", face.source, false, face.picture, moved,
                     predictor.place(grey, moved), std::nullopt);
    }
    // Cut above the nose (the lower face gone) or beside it (one half gone), the rest left dark.
    const Eigen::Vector2f nose = face.face.points[30];  // ibug 31, the nose tip
    for (const bool across : {true, false}) {
      // Each cut starts from a fresh clone. The stored picture shares its pixels with other
      // entries, and the second cut must not inherit the first.
      cv::Mat cut = face.picture.clone();
      // The cut across starts 5 pixels above the nose tip and reaches the lower edge: with the
      // nose at row 120 of 300 it covers 185 rows from row 115.
      const cv::Rect gone = across ? cv::Rect(0, static_cast<int>(nose.y()) - 5, cut.cols,
                                              cut.rows - static_cast<int>(nose.y()) + 5)
                                   : cv::Rect(static_cast<int>(nose.x()), 0,
                                              cut.cols - static_cast<int>(nose.x()), cut.rows);
      // The nose may lie within 5 pixels of the edge, or outside the picture, so the area is
      // clipped; cv::Mat refuses a region that sticks out.
      cut(gone & cv::Rect(0, 0, cut.cols, cut.rows)).setTo(cv::Scalar(0, 0, 0));
      // The box is still that of the whole face, but the points are placed anew in the cut
      // picture; `grey` from above shows the face uncut and would not do.
      population.add("failure: cut", face.source + (across ? " cut across" : " cut beside"), false,
                     cut, box, predictor.place(facefit::photo::grey_picture(cut), box),
                     std::nullopt);
    }
  }
}

// A column name and how to read its value from a FitQuality. The lambdas capture nothing, which is
// what lets them convert to a plain function pointer.
struct Figure {
  const char* name;
  double (*value)(const FitQuality&);
};

// NaN stands for a figure that was not measured, such as the detector score of a placed box.
// print_summary drops it with std::isfinite before sorting.
double optional_or_nan(const std::optional<double>& value) {
  return value ? *value : std::nan("");
}

const std::vector<Figure>& figures() {
  // The one list behind both the CSV columns and the table of ranges, so an entry added here
  // appears in both. The reasons in print_summary are a separate list, with a single "box" where
  // this one has box_fill and box_offset.
  static const std::vector<Figure> list = {
      {"relative_rms", [](const FitQuality& q) { return q.relative_rms; }},
      {"identity", [](const FitQuality& q) { return q.identity_rms; }},
      {"expression", [](const FitQuality& q) { return q.expression_max; }},
      {"face_size", [](const FitQuality& q) { return q.face_size_ratio; }},
      {"depth", [](const FitQuality& q) { return q.depth_face_sizes; }},
      {"box_fill", [](const FitQuality& q) { return optional_or_nan(q.box_fill); }},
      {"box_offset", [](const FitQuality& q) { return optional_or_nan(q.box_offset); }},
      {"detector_score", [](const FitQuality& q) { return optional_or_nan(q.detector_score); }},
      {"box_following", [](const FitQuality& q) { return optional_or_nan(q.box_following); }},
  };
  return list;
}

bool flagged_for(const Sample& sample, const std::string& reason) {
  const std::string& reasons = sample.quality.poor_reasons;
  // The blanks around both strings make this a search for whole words: "box" is not found in
  // "box_following". It relies on the reasons being separated by blanks.
  return (" " + reasons + " ").find(" " + reason + " ") != std::string::npos;
}

void print_summary(const std::vector<Sample>& samples) {
  // The map sorts the kinds by name, so the failures are printed before the good faces. It holds
  // pointers into `samples`, which must not change meanwhile.
  std::map<std::string, std::vector<const Sample*>> kinds;
  for (const Sample& sample : samples) {
    kinds[sample.kind].push_back(&sample);
  }
  const char* reasons[] = {"relative_rms", "identity", "expression",     "face_size",
                           "depth",        "box",      "detector_score", "box_following"};
  std::printf("%-30s %6s %8s %8s %8s", "kind", "faces", "refused", "flagged", "caught");
  for (const char* reason : reasons) {
    std::printf(" %8.8s", reason);
  }
  std::printf("\n");
  for (const auto& [kind, members] : kinds) {
    int refused = 0;
    int flagged = 0;
    std::vector<int> by_reason(std::size(reasons), 0);
    for (const Sample* sample : members) {
      refused += sample->accepted ? 0 : 1;
      // Refused and flagged exclude each other, so their sum is the number caught: 6 refused and
      // 10 flagged of 40 faces give 40.0%. A face flagged for several reasons counts under each,
      // so the reason columns may add up to more than `flagged`.
      flagged += sample->accepted && sample->quality.poor ? 1 : 0;
      for (std::size_t r = 0; r < std::size(reasons); ++r) {
        by_reason[r] += sample->accepted && flagged_for(*sample, reasons[r]) ? 1 : 0;
      }
    }
    const double count = static_cast<double>(members.size());
    std::printf("%-30s %6zu %8d %8d %7.1f%%", kind.c_str(), members.size(), refused, flagged,
                100.0 * (refused + flagged) / count);
    for (const int n : by_reason) {
      std::printf(" %8d", n);
    }
    std::printf("\n");
  }
  int good = 0, good_caught = 0, bad = 0, bad_caught = 0;
  for (const Sample& sample : samples) {
    // The same test as in Population::add. Caught is a mistake for a good face and a success for a
    // failure, which is why the totals are kept apart.
    const bool caught = !sample.accepted || sample.quality.poor;
    (sample.good ? good : bad) += 1;
    (sample.good ? good_caught : bad_caught) += caught ? 1 : 0;
  }
  std::printf(
      "good faces refused or flagged: %d of %d (%.1f%%); failures caught: %d of %d "
      "(%.1f%%)\n",
      good_caught, good, 100.0 * good_caught / good, bad_caught, bad, 100.0 * bad_caught / bad);

  std::printf("\nthe good faces' figures (accepted fits): min, 1st, 50th, 99th percentile, max\n");
  for (const Figure& figure : figures()) {
    std::vector<double> values;
    for (const Sample& sample : samples) {
      const double value = figure.value(sample.quality);
      // Refused fits would distort the ranges, and a NaN would break the ordering std::sort needs,
      // so both are left out.
      if (sample.good && sample.accepted && std::isfinite(value)) {
        values.push_back(value);
      }
    }
    std::sort(values.begin(), values.end());
    if (values.empty()) {
      continue;
    }
    const auto at = [&](double share) {
      // The position is rounded down, without interpolation: of 150 values the 1st, 50th and 99th
      // percentiles are the entries 1, 74 and 147, counted from 0.
      return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
    };
    std::printf("  %-15s %8.3f %8.3f %8.3f %8.3f %8.3f\n", figure.name, values.front(), at(0.01),
                at(0.5), at(0.99), values.back());
  }
}

// Writes a row for every face, refused ones included, in the order they were added. A stream that
// has failed stays failed, so the check at the end also reports a file that could not be opened.
void write_csv(const std::vector<Sample>& samples, const std::string& path) {
  std::ofstream out(path);
  out << "kind,source,good,accepted,poor,reasons";
  for (const Figure& figure : figures()) {
    out << "," << figure.name;
  }
  out << "\n";
  for (const Sample& sample : samples) {
    out << sample.kind << ",\"" << sample.source << "\"," << sample.good << "," << sample.accepted
        << "," << sample.quality.poor << ",\"" << sample.quality.poor_reasons << "\"";
    for (const Figure& figure : figures()) {
      out << "," << figure.value(sample.quality);
    }
    out << "\n";
  }
  if (!out) {
    throw std::runtime_error(path + ": write failed");
  }
}

std::shared_ptr<const facefit::FaceModel> read_model(const std::string& path) {
  // The file closes itself on every way out, including the exceptions below; unique_ptr does not
  // call fclose when fopen returned null.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot open");
  }
  std::shared_ptr<const facefit::FaceModel> model = facefit::load_face_model(file.get());
  if (!model || facefit::model_contract_violation(*model)) {
    throw std::runtime_error(path + ": not a model the fitter can use");
  }
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app(
      "A population of detector failures and good faces, and how the quality figure "
      "sorts them");
  std::string model_path;
  std::string csv_path;
  app.add_option("--model", model_path, "Model file (the imported Surrey Face Model)")->required();
  app.add_option("--csv", csv_path, "Write every face's figures here");
  std::string overlay_dir;
  app.add_option("--overlay-dir", overlay_dir,
                 "Draw each misjudged face here (a good face flagged, a failure passed)");
  CLI11_PARSE(app, argc, argv);
  try {
    // The detector is declared before the population and so destroyed after it, which keeps the
    // predictor the population refers to alive.
    const facefit::photo::DlibFaceDetector detector;
    Population population(read_model(model_path), *detector.predictor());
    // Has to be set before the first face is added, because misjudged faces are drawn inside
    // add().
    population.set_overlay_dir(overlay_dir);
    std::vector<GoodFace> good;
    std::vector<GoodFace> pair_pictures;
    std::vector<std::pair<cv::Rect2d, cv::Rect2d>> pairs;
    // The order matters: this step and the next two fill `good`, `pairs` and `rotated_frames`,
    // which add_rotated and add_placed_failures then use up.
    add_dlib_faces(population, detector, good, pair_pictures, pairs);
    add_single_faces(population, detector, good);
    std::vector<cv::Mat> rotated_frames;
    add_clip_faces(population, detector, good, rotated_frames);
    std::vector<std::string> face_pictures = {kSkimage + "astronaut.png", kOpencv + "messi5.jpg",
                                              kDlibFaces + "Tom_Cruise_avp_2014_4.jpg",
                                              kDlibFaces + "bald_guys.jpg"};
    for (const Annotated& image : read_annotations(kDlibFaces + "training.xml")) {
      face_pictures.push_back(kDlibFaces + image.file);
    }
    add_rotated(population, detector, face_pictures, rotated_frames);
    add_non_faces(population, detector);
    add_placed_failures(population, *detector.predictor(), good, pair_pictures, pairs);
    // Nothing is printed until all faces are judged, so an exception on the way leaves just the
    // error message and exit code 1.
    print_summary(population.samples());
    if (!csv_path.empty()) {
      write_csv(population.samples(), csv_path);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_quality_population: %s\n", error.what());
    return 1;
  }
  return 0;
}
