/*
 * Measures how far the predictor's points go along with their box: it places them once for the
 * given box, again for four shifted copies, and averages the displacement ratios.
 */
#include "photo/box_following.h"

#include <array>

namespace facefit::photo {

double box_following(const LandmarkPredictor& predictor, const cv::Mat& grey, const cv::Rect2d& box,
                     double scale) {
  const tools::Ibug68Points placed = predictor.place(grey, box, scale);
  const double step = kFollowingShift * std::max(box.width, box.height);
  const std::array<Eigen::Vector2d, 4> directions = {
      Eigen::Vector2d(1.0, 0.0), Eigen::Vector2d(-1.0, 0.0), Eigen::Vector2d(0.0, 1.0),
      Eigen::Vector2d(0.0, -1.0)};
  double followed = 0.0;
  for (const Eigen::Vector2d& direction : directions) {
    const cv::Rect2d moved(box.x + step * direction.x(), box.y + step * direction.y(), box.width,
                           box.height);
    const tools::Ibug68Points points = predictor.place(grey, moved, scale);
    for (std::size_t k = 0; k < points.size(); ++k) {
      // Only motion along the shift counts: a 200 x 100 box gives a step of 20, so a point going 5
      // px that way adds 0.25.
      followed += (points[k] - placed[k]).cast<double>().dot(direction) / step;
    }
  }
  return followed / static_cast<double>(directions.size() * placed.size());
}

}  // namespace facefit::photo
