// landmark_calibration: where dlib's 68-point predictor puts the ibug points on real faces,
// relative to the vertices the SFM's mapping file gives them, as the offsets file the importer
// reads (models/surrey-face-model/ibug_to_sfm_offsets.txt).
//
//   facefit_landmark_calibration --output OFFSETS.txt [--rounds N] [--sfm-dir DIR]
//
// The faces are those dlib's detector finds in the two pictures of people in libdlib19.1's
// examples/faces/ that are not among the nine annotated PASCAL pictures (bald_guys.jpg,
// Tom_Cruise_avp_2014_4.jpg): the expression survey measures the goals on the others, held out.
// Each round imports the model with the offsets so far, fits every face as `facefit photo` does,
// and adds to each inner point's offset the frontal motion on the mean face that best moves the
// point onto the detected points (measured_ibug_offsets): the fit answers a moved landmark by
// moving its pose and identity a little, so a round takes out most of what is left, not all. The
// jaw points are left alone: the outline landmarks follow the silhouette, not a vertex.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "eos_import/eos_model_import.h"
#include "landmarks/landmark_calibration.h"
#include "photo/dlib_face_detector.h"
#include "real_face_fits.h"
#include "synthesis/model_file_writer.h"
#include "synthesis/seeded_random.h"

namespace {

using facefit::bench::FaceFit;
using facefit::tools::IbugOffsets;

// The share of a round's measured step taken: a whole step can overshoot where the fit's answer
// to a moved landmark is large (the mouth, where the expressions follow), and the rounds then
// swing instead of settling.
constexpr double kStepShare = 0.6;

struct Options {
  std::string output_path;
  int rounds = 20;
  std::string sfm_dir = FACEFIT_EOS_SFM_DIR;
  std::vector<std::string> pictures = facefit::bench::kCalibrationPictures;
  std::uint32_t resample_seed = 0;
};

// As many faces as were detected, drawn with replacement from them (a bootstrap sample of the
// calibration's faces), each kept with its own picture's camera.
std::vector<facefit::bench::PictureFaces> resampled(
    const std::vector<facefit::bench::PictureFaces>& pictures, std::uint32_t seed) {
  std::vector<std::pair<std::size_t, std::size_t>> all;  // picture, face
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    for (std::size_t f = 0; f < pictures[p].faces.size(); ++f) {
      all.emplace_back(p, f);
    }
  }
  std::vector<facefit::bench::PictureFaces> drawn(pictures.size());
  for (std::size_t p = 0; p < pictures.size(); ++p) {
    drawn[p].camera = pictures[p].camera;
  }
  facefit::tools::SeededRandom random(seed);
  for (std::size_t k = 0; k < all.size(); ++k) {
    const auto [p, f] =
        all[std::min(all.size() - 1, static_cast<std::size_t>(random.uniform() * all.size()))];
    drawn[p].faces.push_back(pictures[p].faces[f]);
  }
  return drawn;
}

void write_offsets(const std::string& path, const IbugOffsets& offsets, std::size_t faces,
                   int rounds) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot write");
  }
  std::fprintf(
      file.get(),
      "# Where dlib's 68-point shape predictor (trained on iBUG 300-W) puts the ibug points "
      "on a real\n"
      "# face, relative to the Surrey Face Model vertices ibug_to_sfm.txt maps them to: "
      "the offset in\n"
      "# millimetres in the mean face's frontal plane, [x toward the subject's left, y "
      "up]. facefit's\n"
      "# import moves each point by its offset on the mean face onto the surface "
      "straight in front of it.\n"
      "# Made by bench/landmark_calibration.cpp from %zu faces of dlib's bald_guys.jpg "
      "and\n"
      "# Tom_Cruise_avp_2014_4.jpg (libdlib19.1), %d rounds; docs/landmarks.md gives "
      "the figures.\n"
      "# This file uses TOML syntax.\n\n[landmark_offsets]\n",
      faces, rounds);
  for (const auto& [point, offset] : offsets) {
    std::fprintf(file.get(), "%d = [%.2f, %.2f]\n", point, offset.x() + 0.0, offset.y() + 0.0);
  }
}

void write_model_file(const facefit::tools::EosImport& imported, const std::string& path) {
  facefit::tools::ModelFileOptions file_options;
  file_options.expression_names = imported.expression_names;
  const std::vector<unsigned char> bytes =
      facefit::tools::encode_face_model(imported.model, file_options);
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "wb"),
                                                       &std::fclose);
  if (!file || std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
    throw std::runtime_error(path + ": cannot write");
  }
}

// The calibration's faces fitted with the model, and the median of their relative RMS.
std::vector<facefit::tools::CalibrationFace> fit_calibration_faces(
    const facefit::bench::FittedModel& model,
    const std::vector<facefit::bench::PictureFaces>& pictures, double& median_relative_rms) {
  std::vector<facefit::tools::CalibrationFace> faces;
  std::vector<double> relative;
  for (const auto& picture : pictures) {
    for (const FaceFit& fit : facefit::bench::fit_faces(model, picture)) {
      faces.push_back(
          {fit.face.pose, facefit::tools::frame_camera(fit.frame), fit.mesh, fit.ibug_points});
      relative.push_back(fit.quality.relative_rms);
    }
  }
  median_relative_rms = facefit::bench::median(relative);
  return faces;
}

// The offsets after one more round: a share of the measured step added, then only what a
// convention can be kept.
IbugOffsets next_offsets(const facefit::tools::IbugMesh& mesh, IbugOffsets offsets,
                         const std::vector<facefit::tools::CalibrationFace>& faces) {
  const IbugOffsets step =
      facefit::tools::measured_ibug_offsets(mesh, faces, facefit::bench::inner_mapped_points(mesh));
  for (const auto& [point, move] : step) {
    offsets.try_emplace(point, Eigen::Vector2d::Zero()).first->second += kStepShare * move;
  }
  return facefit::tools::convention_offsets(mesh, offsets);
}

double largest_change(const IbugOffsets& before, const IbugOffsets& after) {
  double largest = 0.0;
  for (const auto& [point, offset] : after) {
    const auto old = before.find(point);
    largest = std::max(
        largest, (offset - (old == before.end() ? Eigen::Vector2d::Zero() : old->second)).norm());
  }
  return largest;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("Calibrates the SFM's ibug points to dlib's 68-point predictor.",
               "facefit_landmark_calibration");
  Options options;
  app.add_option("--output", options.output_path, "Offsets file to write")
      ->required()
      ->type_name("OFFSETS.txt");
  app.add_option("--rounds", options.rounds, "Rounds of fitting and moving")->capture_default_str();
  app.add_option("--sfm-dir", options.sfm_dir, "The model's eos files")->capture_default_str();
  app.add_option("--pictures", options.pictures,
                 "Calibrate on these pictures of libdlib19.1's examples/faces/ instead (a check "
                 "that another set gives the same offsets)")
      ->capture_default_str();
  app.add_option("--resample", options.resample_seed,
                 "Calibrate on a bootstrap sample of the faces drawn with this seed (0: the faces "
                 "as detected), to see how far the faces determine each offset")
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);
  try {
    const facefit::photo::DlibFaceDetector detector;
    std::vector<facefit::bench::PictureFaces> pictures;
    for (const std::string& name : options.pictures) {
      pictures.push_back(
          facefit::bench::detect_picture(detector, facefit::bench::kDlibFaces + name));
    }
    if (options.resample_seed != 0) {
      pictures = resampled(pictures, options.resample_seed);
    }
    facefit::tools::EosModelFiles files = facefit::bench::sfm_files(options.sfm_dir);
    files.offsets_path = options.output_path;
    const std::string model_path = options.output_path + ".model.bin";
    IbugOffsets offsets;  // what the next import moves the points by
    IbugOffsets on_mesh;  // where the last import put them
    std::size_t face_count = 0;
    for (int round = 0; round <= options.rounds; ++round) {
      write_offsets(options.output_path, offsets, face_count, round);
      const facefit::tools::EosImport imported = facefit::tools::import_eos_model(files);
      write_model_file(imported, model_path);
      const auto model = facefit::bench::open_model(model_path);
      const facefit::tools::IbugMesh mesh = facefit::tools::read_eos_ibug_mesh(
          files, model->model->mean_shape, model->model->triangles);
      // An offset that points past the edge of its feature moves the point only to the edge.
      const IbugOffsets carried = facefit::tools::offsets_on_the_mesh(mesh);
      double median_relative_rms = 0.0;
      const auto faces = fit_calibration_faces(*model, pictures, median_relative_rms);
      face_count = faces.size();
      std::printf(
          "round %d: %zu faces, relative RMS median %.4f, the points moved %.2f mm at most\n",
          round, faces.size(), median_relative_rms, largest_change(on_mesh, carried));
      on_mesh = carried;
      if (round < options.rounds) {
        offsets = next_offsets(mesh, carried, faces);
      }
    }
    // The file says where the points are: what the mesh carries of the last offsets.
    write_offsets(options.output_path, on_mesh, face_count, options.rounds);
    std::remove(model_path.c_str());
    for (const auto& [point, offset] : on_mesh) {
      std::printf("  ibug %2d: %+6.2f %+6.2f mm\n", point, offset.x(), offset.y());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_landmark_calibration: %s\n", error.what());
    return 1;
  }
  return 0;
}
