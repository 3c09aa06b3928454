// expression_rotation_share: how much of each expression's landmark motion a turn of the head
// also makes.
//
//   facefit_expression_rotation_share --model M.bin [--yaw DEGREES]
//
// The model's mean face, frontal (or turned by --yaw about the vertical), 550 mm from a camera of
// focal length 1000 px (a face about 300 px high), seen through its fixed landmarks (the outline,
// which the fit re-chooses on every mesh, left out). For each expression the landmarks' motion per
// unit of coefficient at 0, and the motions of the three head rotations, the three translations and
// the identity components, all as derivatives of the projected points, exact. What a shift, a
// change of distance or another face can explain is taken out of the expression's motion and of the
// rotations' first; the share is then |projection of what is left onto the span of the three
// rotations| / |what is left|: 0 for a motion no turn of the head makes, 1 for one a turn makes
// entirely. A shape with a large share asks the fit to choose between it and the pose on every
// frame. Beside it, the cosine with each rotation alone, the share with only the translations taken
// out, and the largest landmark move at coefficient 1 (mm at the face, in the image plane).

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <Eigen/Dense>
#include <Eigen/Geometry>

#include "companion/fittable_model_file.h"
#include "facefit.h"
#include "landmarks/mesh_landmarks.h"

namespace {

using facefit::FaceModel;

constexpr double kFocalLength = 1000.0;
constexpr double kDistance = 550.0;
struct NamedModel {
  std::shared_ptr<const FaceModel> model;
  std::vector<std::string> names;
};

NamedModel read_model(const std::string& path) {
  NamedModel named;
  if (facefit::tools::read_fittable_model_file(path.c_str(), named.model, &named.names) != FIT_OK) {
    throw std::runtime_error(path + ": not a model file the fitter can use");
  }
  return named;
}

// The fixed landmarks of `mesh` turned by `turn` in front of the camera, projected: x0, y0, x1,
// y1, ... in pixels.
Eigen::VectorXd projected_landmarks(const FaceModel& model, const Eigen::VectorXf& mesh,
                                    const Eigen::Matrix3d& turn) {
  Eigen::VectorXd projected(2 * static_cast<Eigen::Index>(model.fixed_bindings.size()));
  for (std::size_t k = 0; k < model.fixed_bindings.size(); ++k) {
    const Eigen::Vector3d at =
        turn * facefit::tools::surface_point_position(mesh, model.fixed_bindings[k]) +
        Eigen::Vector3d(0.0, 0.0, kDistance);
    projected.segment<2>(2 * static_cast<Eigen::Index>(k)) = kFocalLength * at.head<2>() / at.z();
  }
  return projected;
}

// The columns of the projected landmarks' derivatives on the mean face turned by `turn`: the
// head's rotations (pitch, yaw, roll: about the camera's x, y, z), its translations (x, y, z), then
// one column per identity and per expression component. All exact: the landmarks are linear in the
// coefficients (barycentric points of the mesh), the projection's derivative is taken at each
// landmark.
struct LandmarkMotions {
  Eigen::MatrixXd rotations, translations, identity, expressions;
};

LandmarkMotions landmark_motions(const FaceModel& model, const Eigen::Matrix3d& turn) {
  const auto landmarks = static_cast<Eigen::Index>(model.fixed_bindings.size());
  LandmarkMotions motions;
  motions.rotations.resize(2 * landmarks, 3);
  motions.translations.resize(2 * landmarks, 3);
  motions.identity.resize(2 * landmarks, model.identity_basis.cols());
  motions.expressions.resize(2 * landmarks, model.expression_basis.cols());
  for (Eigen::Index k = 0; k < landmarks; ++k) {
    const facefit::SurfacePoint& binding = model.fixed_bindings[static_cast<std::size_t>(k)];
    const Eigen::Vector3d point =
        turn * facefit::tools::surface_point_position(model.mean_shape, binding);
    const Eigen::Vector3d placed = point + Eigen::Vector3d(0.0, 0.0, kDistance);
    Eigen::Matrix<double, 2, 3> projection;
    projection << 1.0, 0.0, -placed.x() / placed.z(), 0.0, 1.0, -placed.y() / placed.z();
    projection *= kFocalLength / placed.z();
    for (int axis = 0; axis < 3; ++axis) {
      motions.rotations.block<2, 1>(2 * k, axis) =
          projection * Eigen::Vector3d::Unit(axis).cross(point);
      motions.translations.block<2, 1>(2 * k, axis) = projection.col(axis);
    }
    const auto along_basis = [&](const Eigen::MatrixXf& basis, Eigen::MatrixXd& columns) {
      for (Eigen::Index j = 0; j < basis.cols(); ++j) {
        columns.block<2, 1>(2 * k, j) =
            projection * turn * facefit::tools::surface_point_position(basis.col(j), binding);
      }
    };
    along_basis(model.identity_basis, motions.identity);
    along_basis(model.expression_basis, motions.expressions);
  }
  return motions;
}

// The projector onto what `columns` cannot explain: I - Q Qᵀ over an orthonormal basis of their
// span (zero columns, such as a model's unused components, add nothing).
Eigen::MatrixXd remainder_projector(const Eigen::MatrixXd& columns) {
  const Eigen::Index rows = columns.rows();
  Eigen::MatrixXd projector = Eigen::MatrixXd::Identity(rows, rows);
  if (columns.cols() == 0) {
    return projector;
  }
  Eigen::ColPivHouseholderQR<Eigen::MatrixXd> qr(columns);
  qr.setThreshold(1e-9);
  const Eigen::Index rank = qr.rank();
  const Eigen::MatrixXd q =
      (qr.householderQ() * Eigen::MatrixXd::Identity(rows, rows)).leftCols(rank);
  projector -= q * q.transpose();
  return projector;
}

// |the part of `motion` in the span of `rotations`| / |motion|.
double share_in_span(const Eigen::VectorXd& motion, const Eigen::MatrixXd& rotations) {
  const double size = motion.norm();
  if (!(size > 0.0)) {
    return 0.0;
  }
  const Eigen::VectorXd in_span =
      rotations * rotations.colPivHouseholderQr().solve(motion);  // least squares
  return in_span.norm() / size;
}

double cosine(const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
  const double sizes = a.norm() * b.norm();
  return sizes > 0.0 ? std::abs(a.dot(b)) / sizes : 0.0;
}

// The largest move of a fixed landmark at coefficient 1 of column `expression`, mm at the face.
double largest_move_mm(const FaceModel& model, Eigen::Index expression,
                       const Eigen::Matrix3d& turn) {
  const Eigen::VectorXf& mean = model.mean_shape;
  const Eigen::VectorXd moved =
      projected_landmarks(model, mean + model.expression_basis.col(expression), turn) -
      projected_landmarks(model, mean, turn);
  double largest = 0.0;
  for (Eigen::Index k = 0; k < moved.size() / 2; ++k) {
    largest = std::max(largest, moved.segment<2>(2 * k).norm());
  }
  return largest * kDistance / kFocalLength;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"How much of each expression's landmark motion a turn of the head also makes"};
  std::string model_path;
  double yaw_degrees = 0.0;
  app.add_option("--model", model_path, "Model file")->required()->type_name("M.bin");
  app.add_option("--yaw", yaw_degrees, "The face turned about the vertical, degrees")
      ->check(CLI::Range(-60.0, 60.0))
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    const NamedModel named = read_model(model_path);
    const FaceModel& model = *named.model;
    const Eigen::Matrix3d turn =
        Eigen::AngleAxisd(yaw_degrees * M_PI / 180.0, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const LandmarkMotions motions = landmark_motions(model, turn);
    Eigen::MatrixXd shift_and_face(motions.translations.rows(),
                                   motions.translations.cols() + motions.identity.cols());
    shift_and_face << motions.translations, motions.identity;
    const Eigen::MatrixXd without_shift = remainder_projector(motions.translations);
    const Eigen::MatrixXd without_shift_and_face = remainder_projector(shift_and_face);
    const Eigen::MatrixXd rotations = without_shift_and_face * motions.rotations;
    const Eigen::MatrixXd rotations_shift_only = without_shift * motions.rotations;

    std::printf("%d fixed landmarks, mean face turned %.0f degrees at %.0f mm, f = %.0f px\n",
                static_cast<int>(model.fixed_bindings.size()), yaw_degrees, kDistance,
                kFocalLength);
    std::printf("%-22s %7s %7s %7s %7s %7s %9s\n", "expression", "share", "pitch", "yaw", "roll",
                "shift", "move mm");
    for (Eigen::Index j = 0; j < motions.expressions.cols(); ++j) {
      const Eigen::VectorXd motion = motions.expressions.col(j);
      if (motion.isZero(0.0)) {
        continue;
      }
      const Eigen::VectorXd left = without_shift_and_face * motion;
      std::printf("%-22s %7.3f %7.3f %7.3f %7.3f %7.3f %9.2f\n",
                  named.names[static_cast<std::size_t>(j)].c_str(), share_in_span(left, rotations),
                  cosine(left, rotations.col(0)), cosine(left, rotations.col(1)),
                  cosine(left, rotations.col(2)),
                  share_in_span(without_shift * motion, rotations_shift_only),
                  largest_move_mm(model, j, turn));
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_expression_rotation_share: %s\n", error.what());
    return 1;
  }
  return 0;
}
