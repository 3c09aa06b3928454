// expression_gallery: one picture of every expression of a model, for the docs.
//
//   facefit_expression_gallery --model M.bin --out SHEET.jpg [--columns 8]
//
// Each tile is the model's mean face with one expression at coefficient 1, turned 15 degrees so
// that motions in depth show a little: the mesh shaded grey and tinted red by how far each part
// moves (full red at the expression's largest displacement), the model's landmark contours with
// the expression in red over the neutral face's in white, and the expression's name with its
// largest displacement under it. mouthClose, which closes the lips over an open jaw, is drawn
// with jawOpen at 1 too.

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <Eigen/Geometry>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "expressions/model_expression_names.h"
#include "facefit.h"
#include "geometry/projection.h"
#include "model/camera.h"
#include "model/landmark_layout.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "photo/fit_overlay.h"
#include "report/fit_report.h"
#include "synthesis/ground_truth.h"

namespace {

using facefit::FaceModel;

constexpr int kTileSize = 260;
constexpr float kFocalLength = 1000.0f;
constexpr double kDistance = 850.0;  // mm: the SFM's face about 200 px high in a tile
// Drawing on a grid 16 times finer than a pixel keeps sub-pixel positions.
constexpr int kSubPixelBits = 4;

struct Options {
  std::string model_path;
  std::string out_path;
  int columns = 8;
};

void add_options(CLI::App& app, Options& options) {
  app.add_option("--model", options.model_path, "Model file")->required()->type_name("M.bin");
  app.add_option("--out", options.out_path, "The sheet (JPEG)")->required()->type_name("SHEET");
  app.add_option("--columns", options.columns, "Tiles per row")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
}

struct NamedModel {
  std::shared_ptr<const FaceModel> model;
  std::vector<std::string> names;
};

NamedModel read_model(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot open");
  }
  NamedModel named;
  named.model = facefit::load_face_model(file.get());
  if (!named.model || facefit::model_contract_violation(*named.model)) {
    throw std::runtime_error(path + ": not a model the fitter can use");
  }
  const auto count = static_cast<std::int32_t>(named.model->expression_basis.cols());
  named.names = facefit::tools::expression_column_names(
      facefit::tools::read_expression_names(file.get(), count).names, count);
  return named;
}

cv::Point fine(const Eigen::Vector2f& point) {
  return {static_cast<int>(point.x() * (1 << kSubPixelBits)),
          static_cast<int>(point.y() * (1 << kSubPixelBits))};
}

// The landmark contours as the layout orders them: each side of the outline, each brow and eye
// (closed), the nose ridge and base, the outer and inner lips (closed).
struct Contour {
  int first;
  int last;
  bool closed;
};
constexpr std::array<Contour, 10> kContours = {{{0, 17, false},
                                                {18, 36, false},
                                                {37, 46, true},
                                                {47, 56, true},
                                                {57, 68, true},
                                                {69, 80, true},
                                                {81, 85, false},
                                                {86, 92, false},
                                                {93, 104, true},
                                                {105, 112, true}}};

void draw_contours(cv::Mat& tile, const facefit::tools::LandmarkReprojection& landmarks,
                   const cv::Scalar& colour, int thickness) {
  for (const Contour& contour : kContours) {
    std::vector<cv::Point> points;
    for (int landmark = contour.first; landmark <= contour.last; ++landmark) {
      points.push_back(fine(landmarks.projected_px[static_cast<std::size_t>(landmark)]));
    }
    cv::polylines(tile, points, contour.closed, colour, thickness, cv::LINE_AA, kSubPixelBits);
  }
}

// The mesh far to near, each triangle grey by how squarely it faces the camera (either side) and
// red by how far it moves.
void draw_mesh(cv::Mat& tile, const FaceModel& model, const Eigen::VectorXf& mesh,
               const Eigen::VectorXf& displacement, const facefit::PoseMatrix& pose,
               const facefit::ProjectionMatrix& projection) {
  const Eigen::Map<const Eigen::Matrix3Xf> moves(displacement.data(), 3, model.vertex_count());
  const float largest = std::max(moves.colwise().norm().maxCoeff(), 1e-6f);
  struct Painted {
    std::array<cv::Point, 3> corners;
    float depth;
    cv::Scalar colour;
  };
  std::vector<Painted> painted;
  for (const facefit::Triangle& triangle : model.triangles) {
    Eigen::Vector3f camera[3];
    Painted face{};
    float moved = 0.0f;
    for (int corner = 0; corner < 3; ++corner) {
      const Eigen::Vector3f point =
          mesh.segment<3>(3 * static_cast<Eigen::Index>(triangle[corner]));
      camera[corner] = facefit::camera_space_point(pose, point);
      face.corners[static_cast<std::size_t>(corner)] =
          fine(facefit::project_point(projection, point));
      moved += moves.col(triangle[corner]).norm() / 3.0f;
    }
    const Eigen::Vector3f normal =
        (camera[1] - camera[0]).cross(camera[2] - camera[0]).normalized();
    const Eigen::Vector3f centre = (camera[0] + camera[1] + camera[2]) / 3.0f;
    const float light = 0.3f + 0.7f * std::abs(normal.dot(centre.normalized()));
    const float red = std::min(moved / largest, 1.0f);
    face.depth = centre.z();
    face.colour = cv::Scalar(185.0 * light * (1.0 - 0.75 * red), 185.0 * light * (1.0 - 0.7 * red),
                             185.0 * light + (255.0 - 185.0 * light) * red);
    painted.push_back(face);
  }
  std::sort(painted.begin(), painted.end(),
            [](const Painted& a, const Painted& b) { return a.depth > b.depth; });
  for (const Painted& face : painted) {
    cv::fillConvexPoly(tile, face.corners.data(), 3, face.colour, cv::LINE_AA, kSubPixelBits);
  }
}

cv::Mat draw_tile(const NamedModel& named, int expression) {
  const FaceModel& model = *named.model;
  facefit::tools::HeadPose head;
  head.yaw_degrees = 15.0;
  head.pitch_degrees = -5.0;
  head.translation = {0.0, 0.0, kDistance};
  const facefit::CameraIntrinsics camera{kFocalLength, kFocalLength, 0.5f * kTileSize,
                                         0.47f * kTileSize};
  facefit::tools::GroundTruth truth =
      facefit::tools::neutral_ground_truth(model, head, camera, kTileSize, kTileSize);
  FitFrame frame{};
  frame.fx = camera.fx;
  frame.fy = camera.fy;
  frame.cx = camera.cx;
  frame.cy = camera.cy;
  const Eigen::VectorXf neutral = facefit::tools::true_mesh(model, truth);
  truth.expression_coeffs[expression] = 1.0f;
  const bool over_open_jaw = named.names[static_cast<std::size_t>(expression)] == "mouthClose";
  const auto jaw = std::find(named.names.begin(), named.names.end(), "jawOpen");
  if (over_open_jaw && jaw != named.names.end()) {
    truth.expression_coeffs[jaw - named.names.begin()] = 1.0f;
  }
  const Eigen::VectorXf expressed = facefit::tools::true_mesh(model, truth);

  cv::Mat tile(kTileSize, kTileSize, CV_8UC3, cv::Scalar(60, 60, 60));
  const facefit::ProjectionMatrix projection =
      facefit::make_projection_matrix(facefit::make_camera_matrix(camera), truth.pose);
  draw_mesh(tile, model, expressed, model.expression_basis.col(expression), truth.pose, projection);
  draw_contours(tile, facefit::tools::reproject_landmarks(named.model, frame, truth.pose, neutral),
                cv::Scalar(255, 255, 255), 1);
  draw_contours(tile,
                facefit::tools::reproject_landmarks(named.model, frame, truth.pose, expressed),
                cv::Scalar(40, 40, 230), 1);
  const Eigen::Map<const Eigen::Matrix3Xf> moves(model.expression_basis.col(expression).data(), 3,
                                                 model.vertex_count());
  char caption[96];
  std::snprintf(caption, sizeof caption, "%s%s, %.0f mm",
                named.names[static_cast<std::size_t>(expression)].c_str(),
                over_open_jaw ? " + jawOpen" : "", moves.colwise().norm().maxCoeff());
  facefit::photo::draw_caption(tile, {caption});
  return tile;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("One picture of every expression of a model.", "facefit_expression_gallery");
  Options options;
  add_options(app, options);
  CLI11_PARSE(app, argc, argv);
  try {
    const NamedModel named = read_model(options.model_path);
    const int count = static_cast<int>(named.model->expression_basis.cols());
    const int rows = (count + options.columns - 1) / options.columns;
    cv::Mat sheet(rows * kTileSize, options.columns * kTileSize, CV_8UC3, cv::Scalar(60, 60, 60));
    for (int expression = 0; expression < count; ++expression) {
      const cv::Rect where((expression % options.columns) * kTileSize,
                           (expression / options.columns) * kTileSize, kTileSize, kTileSize);
      draw_tile(named, expression).copyTo(sheet(where));
    }
    if (!cv::imwrite(options.out_path, sheet, {cv::IMWRITE_JPEG_QUALITY, 80})) {
      throw std::runtime_error(options.out_path + ": cannot write");
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_expression_gallery: %s\n", error.what());
    return 1;
  }
  return 0;
}
