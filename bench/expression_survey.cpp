// expression_survey: how well a face model's expressions and landmarks let the fit follow real
// faces, and how well each expression comes back from synthesised frames.
//
//   facefit_expression_survey --model M.bin [--overlay-dir DIR] [--series OUT.csv] [--recovery]
//                             [--recovery-only NAME,...] [--sfm-dir DIR] [--offsets O.txt]
//
// On Debian's data (dlib's example faces in libdlib19.1, skimage's astronaut, OpenCV's messi5 and
// Megamind clip in opencv-doc), with dlib's detector and 68-point predictor as `facefit photo`
// runs them and the camera it assumes. The faces the landmark calibration is measured on
// (bench/landmark_calibration.cpp: bald_guys.jpg and Tom_Cruise_avp_2014_4.jpg) are reported on
// their own; every other figure is of faces the calibration never saw:
//   - the landmark reprojection RMS relative to the face size (the photo command's quality
//     figure): the median over the 43 faces of the nine PASCAL pictures dlib annotates, the
//     astronaut and messi5, over the clip's frames, over all of them, and over the calibration's
//     faces;
//   - the astronaut's mouth corners: fitted (landmarks 93, 99) against detected (ibug 49, 55);
//   - what is left of each landmark's miss: the frontal offset on the mean face that would move
//     each ibug point onto the detected points of the 43 faces (measured_ibug_offsets), the
//     largest and the median over the points;
//   - frame by frame on the clip, over the whole clip, per shot and pooled over the shots that show
//     the motion (judged from the detected points by one rule per motion, shot_shows), the Pearson
//     correlation of the jaw-opening coefficient with the detected inner-lip gap (how far the
//     upper inner lip stands above the lower, 0 where dlib's points meet or cross; beside it the
//     plain distance between them, which reads crossed lips as open), of each eye's
//     closing coefficient with that eye's aspect ratio (its lid gap over the wider eye's width,
//     which a turn of the head hardly foreshortens; over its own width beside it, which reads the
//     far eye of a turned head as open wider) and of the smile coefficient with the
//     mouth-corner distance (all distances over the outer eye-corner distance). A model without
//     those names (the six blendshapes) is given, for each signal, its best-correlated
//     coefficient. Beside them, each lid's own closing (the blink less the wide eye, in the
//     blink's units) and the fitted mesh's own lip gap against the detected one, whichever
//     expressions open them; the eyes' aspect ratios of the mean face turned, still, and of the
//     real faces at rest against the model's;
// --overlay-dir writes the fit drawn over the astronaut and over the clip's frames with the widest
// jaw, the most closed eyes and the broadest smile. --series writes the clip's signals, the fitted
// head's yaw and pitch, the fitted mesh's own eye aspect ratios and the expression coefficients
// frame by frame (CSV).
// --recovery synthesises frames of the model's mean face and of faces of its own (a 300-px face,
// yaw -30..30, pitch -10..10) through the 68-point path, with each expression alone at 0.3 and at
// 0.8, fits them and prints per expression the median error of its coefficient on each kind of
// face and the largest coefficient the fit gave another expression on the mean face, with its
// name (--recovery-only NAME,... for the expressions whose names contain one of those). It needs
// the eos files of the model (--sfm-dir, the project's copy of the SFM by default) and the landmark
// offsets it was imported with (--offsets, the default model's by default) for the ibug points on
// the true mesh.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include <CLI/CLI.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "eos_import/eos_model_import.h"
#include "facefit.h"
#include "landmarks/ibug68_adapter.h"
#include "landmarks/ibug68_projection.h"
#include "landmarks/landmark_calibration.h"
#include "photo/dlib_face_detector.h"
#include "photo/fit_overlay.h"
#include "photo/picture_camera.h"
#include "photo/shot_change.h"
#include "real_face_fits.h"
#include "report/fit_report.h"
#include "report/head_pose.h"
#include "synthesis/ground_truth.h"
#include "synthesis/seeded_random.h"

namespace {

using facefit::bench::FaceFit;
using facefit::bench::FittedModel;
using facefit::bench::median;
using facefit::tools::Ibug68Points;

struct Options {
  std::string model_path;
  std::string overlay_dir;
  std::string series_path;
  bool recovery = false;
  std::vector<std::string> recovery_only;  // name fragments; empty for every expression
  std::string sfm_dir = FACEFIT_EOS_SFM_DIR;
  std::string offsets_path = std::string(FACEFIT_EOS_SFM_DIR) + "/ibug_to_sfm_offsets.txt";
};

void add_options(CLI::App& app, Options& options) {
  app.add_option("--model", options.model_path, "Model file")->required()->type_name("M.bin");
  app.add_option("--overlay-dir", options.overlay_dir, "Write the overlays here");
  app.add_option("--series", options.series_path, "Write the clip's frames as CSV here");
  app.add_flag("--recovery", options.recovery, "Also fit synthesised frames of each expression");
  app.add_option("--recovery-only", options.recovery_only,
                 "With --recovery, only the expressions whose names contain one of these")
      ->delimiter(',');
  app.add_option("--sfm-dir", options.sfm_dir, "The model's eos files")->capture_default_str();
  app.add_option("--offsets", options.offsets_path,
                 "The landmark offsets the model was imported with, for --recovery (\"\" for "
                 "none)")
      ->capture_default_str();
}

double pearson(const std::vector<double>& a, const std::vector<double>& b) {
  const double n = static_cast<double>(a.size());
  const double mean_a = std::accumulate(a.begin(), a.end(), 0.0) / n;
  const double mean_b = std::accumulate(b.begin(), b.end(), 0.0) / n;
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += (a[i] - mean_a) * (b[i] - mean_b);
    aa += (a[i] - mean_a) * (a[i] - mean_a);
    bb += (b[i] - mean_b) * (b[i] - mean_b);
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : std::nan("");
}

// ibug points counted from 1.
const Eigen::Vector2f& ibug(const Ibug68Points& points, int number) {
  return points[static_cast<std::size_t>(number - 1)];
}

double distance(const Ibug68Points& points, int a, int b) {
  return static_cast<double>((ibug(points, a) - ibug(points, b)).norm());
}

// The motion signals of a detection, over the outer eye-corner distance.
struct Signals {
  // How far the inner lips' three pairs (62-68, 63-67, 64-66) stand apart along the face's up
  // direction, their mean, each clamped at 0: dlib's predictor often lets closed lips overlap, and
  // on some frames turns the inner lips over (the upper below the lower), which a plain distance
  // would read as an open mouth.
  double inner_lip_gap;
  double inner_lip_distance;  // the same pairs' plain distances, crossed lips counted as open
  // Each eye's lid gap, the mean of its two lid pairs (|38-42|, |39-41| on the right, |44-48|,
  // |45-47| on the left), over the wider of the two eyes (|37-40|, |43-46|): seen from the front,
  // the eye's aspect ratio. An eye's corner line runs back toward its outer corner, so as the head
  // turns the far eye's width foreshortens fast (the mean face's, turned 30 degrees, to 0.75 of
  // its frontal width) and the near eye's hardly at all (1.04), the lid gaps not at all: over its
  // own width the still far eye would read 1.32 times as open at 30 degrees, over the wider eye's
  // 0.94 times.
  double right_eye_aspect;
  double left_eye_aspect;
  // The same gaps over each eye's own width.
  double right_eye_own_aspect;
  double left_eye_own_aspect;
  double mouth_width;  // |49-55|
  // How far the mouth corners (49, 55) lie above the middle of the lips (52, 58), across the
  // line between the outer eye corners: a smile pulls the corners up as well as out.
  double corner_lift;
};

// The face's up direction in the image: the normal of the outer eye-corner line, pointing from
// the mouth to the eyes.
Eigen::Vector2f face_up(const Ibug68Points& points) {
  const Eigen::Vector2f across = ibug(points, 46) - ibug(points, 37);
  return Eigen::Vector2f(across.y(), -across.x()).normalized();
}

// `point` above the midpoint of `a` and `b`, measured along the face's up direction.
double height_above(const Ibug68Points& points, const Eigen::Vector2f& point, int a, int b) {
  return static_cast<double>(
      (point - 0.5f * (ibug(points, a) + ibug(points, b))).dot(face_up(points)));
}

// How far the inner lip's upper point `upper` lies above its lower partner, 0 where they meet or
// cross.
double lips_apart(const Ibug68Points& points, int upper, int lower) {
  return std::max(
      0.0, static_cast<double>((ibug(points, upper) - ibug(points, lower)).dot(face_up(points))));
}

Signals signals_of(const Ibug68Points& points) {
  const double eyes = distance(points, 37, 46);
  const Eigen::Vector2f corners = 0.5f * (ibug(points, 49) + ibug(points, 55));
  const double right_gap = 0.5 * (distance(points, 38, 42) + distance(points, 39, 41));
  const double left_gap = 0.5 * (distance(points, 44, 48) + distance(points, 45, 47));
  const double right_width = distance(points, 37, 40);
  const double left_width = distance(points, 43, 46);
  const double eye_width = std::max(right_width, left_width);
  return {(lips_apart(points, 62, 68) + lips_apart(points, 63, 67) + lips_apart(points, 64, 66)) /
              (3.0 * eyes),
          (distance(points, 62, 68) + distance(points, 63, 67) + distance(points, 64, 66)) /
              (3.0 * eyes),
          right_gap / eye_width,
          left_gap / eye_width,
          right_gap / right_width,
          left_gap / left_width,
          distance(points, 49, 55) / eyes,
          height_above(points, corners, 52, 58) / eyes};
}

// The fitted mesh's own 68 points in the frame, projected as a detector following the ibug
// layout would report them, however the fit shares the motion among expressions.
Ibug68Points fitted_ibug_points(const facefit::tools::IbugMesh& reference, const FaceFit& fit) {
  facefit::tools::IbugMesh mesh = reference;
  mesh.shape = fit.mesh;
  return facefit::tools::project_ibug68(mesh, fit.face.pose,
                                        facefit::tools::frame_camera(fit.frame));
}

struct Correlation {
  std::string coefficient;
  double r = std::nan("");
};

// One coefficient's part in a combination of them.
struct Term {
  std::string name;
  double weight = 1.0;
};

std::vector<Term> plain_terms(const std::vector<std::string>& names) {
  std::vector<Term> terms;
  for (const std::string& name : names) {
    terms.push_back({name, 1.0});
  }
  return terms;
}

// The named coefficients' weighted sum's correlation with the signal; without such names, the
// best-correlated single coefficient (largest |r|, with the sign the motion expects).
Correlation correlate(const FittedModel& model, const std::vector<const FaceFit*>& fits,
                      const std::vector<double>& signal, const std::vector<Term>& terms,
                      double expected_sign) {
  std::vector<std::pair<int, double>> columns;
  for (const Term& term : terms) {
    if (model.column(term.name) >= 0) {
      columns.push_back({model.column(term.name), term.weight});
    }
  }
  const auto series = [&](const std::vector<std::pair<int, double>>& of) {
    std::vector<double> values;
    for (const FaceFit* fit : fits) {
      double sum = 0.0;
      for (const auto& [column, weight] : of) {
        sum += weight * fit->face.expression_coeffs[column];
      }
      values.push_back(sum);
    }
    return values;
  };
  if (!columns.empty()) {
    std::string label;
    for (const auto& [column, weight] : columns) {
      const char* name = model.names[static_cast<std::size_t>(column)].c_str();
      const char* sign = label.empty() ? (weight < 0.0 ? "-" : "") : (weight < 0.0 ? " - " : " + ");
      char part[96];
      if (std::abs(weight) == 1.0) {
        std::snprintf(part, sizeof part, "%s%s", sign, name);
      } else {
        std::snprintf(part, sizeof part, "%s%.2f %s", sign, std::abs(weight), name);
      }
      label += part;
    }
    return {label, pearson(series(columns), signal)};
  }
  Correlation best{"none", std::nan("")};
  for (int column = 0; column < static_cast<int>(model.names.size()); ++column) {
    const double r = pearson(series({{column, 1.0}}), signal);
    if (std::isfinite(r) &&
        (!std::isfinite(best.r) || expected_sign * r > expected_sign * best.r)) {
      best = {model.names[static_cast<std::size_t>(column)] + " (best of the model's)", r};
    }
  }
  return best;
}

// How far the lid moves per unit of `wide` in units of `blink`, when the one is the other's
// motion reversed and scaled (eyeWide opens the lid along the blink's path): the lid's closing is
// then blink - that share x wide. 0 when the model has not both.
double reversed_share(const FittedModel& model, const std::string& wide, const std::string& blink) {
  if (model.column(wide) < 0 || model.column(blink) < 0) {
    return 0.0;
  }
  const Eigen::MatrixXf& basis = model.model->expression_basis;
  const auto w = basis.col(model.column(wide)).cast<double>();
  const auto b = basis.col(model.column(blink)).cast<double>();
  return b.squaredNorm() > 0.0 ? -w.dot(b) / b.squaredNorm() : 0.0;
}

void print_range(const char* name, const std::vector<double>& values) {
  const auto [low, high] = std::minmax_element(values.begin(), values.end());
  std::printf("  %-28s %.3f .. %.3f (median %.3f)\n", name, *low, *high, median(values));
}

constexpr int kOverlaySize = 560;

void write_overlay(const std::string& path, const cv::Mat& picture, const FittedModel& model,
                   const FaceFit& fit, const std::string& caption) {
  facefit::photo::OverlayFace overlay;
  overlay.model = model.model;
  overlay.frame = &fit.frame;
  overlay.fit = &fit.face;
  overlay.reprojection = &fit.reprojection;
  overlay.quality = &fit.quality;
  overlay.detected_points = &fit.detection.points;
  overlay.box = fit.detection.box;
  // The face enlarged, so the lids and lips can be judged.
  facefit::photo::OverlayView view;
  cv::Mat drawn = facefit::photo::face_inset(picture, overlay, kOverlaySize, view);
  facefit::photo::draw_fit(drawn, overlay, view);
  facefit::photo::draw_caption(drawn, {caption, facefit::photo::fit_caption(overlay)});
  cv::imwrite(path, drawn);
  std::printf("  wrote %s\n", path.c_str());
}

// The largest coefficients of a fit, "name 0.41, ...".
std::string largest_coefficients(const FittedModel& model, const Eigen::VectorXf& coefficients,
                                 int count) {
  std::vector<int> order(static_cast<std::size_t>(coefficients.size()));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&](int a, int b) { return coefficients[a] > coefficients[b]; });
  std::string text;
  for (int k = 0; k < count && k < static_cast<int>(order.size()); ++k) {
    char item[96];
    std::snprintf(item, sizeof item, "%s%s %.2f", k == 0 ? "" : ", ",
                  model.names[static_cast<std::size_t>(order[k])].c_str(), coefficients[order[k]]);
    text += item;
  }
  return text;
}

std::vector<FaceFit> fit_picture(const FittedModel& model,
                                 const facefit::photo::FaceLandmarkDetector& detector,
                                 const std::string& path) {
  return facefit::bench::fit_faces(model, facefit::bench::detect_picture(detector, path));
}

std::vector<FaceFit> fit_pictures(const FittedModel& model,
                                  const facefit::photo::FaceLandmarkDetector& detector,
                                  const std::vector<std::string>& names) {
  std::vector<FaceFit> fits;
  for (const std::string& name : names) {
    for (FaceFit& fit : fit_picture(model, detector, facefit::bench::kDlibFaces + name)) {
      fits.push_back(std::move(fit));
    }
  }
  return fits;
}

std::vector<double> relative_rms(const std::vector<FaceFit>& fits) {
  std::vector<double> values;
  for (const FaceFit& fit : fits) {
    values.push_back(fit.quality.relative_rms);
  }
  return values;
}

// How far, at most and at the median over the inner ibug points, the mean face's points would
// still have to move to sit where the detector put them on these faces.
void print_remaining_misses(const facefit::tools::IbugMesh& mesh,
                            const std::vector<FaceFit>& fits) {
  std::vector<facefit::tools::CalibrationFace> faces;
  for (const FaceFit& fit : fits) {
    faces.push_back(
        {fit.face.pose, facefit::tools::frame_camera(fit.frame), fit.mesh, fit.ibug_points});
  }
  const facefit::tools::IbugOffsets misses =
      facefit::tools::measured_ibug_offsets(mesh, faces, facefit::bench::inner_mapped_points(mesh));
  std::vector<std::pair<double, int>> sizes;
  for (const auto& [point, miss] : misses) {
    sizes.push_back({miss.norm(), point});
  }
  std::sort(sizes.rbegin(), sizes.rend());
  std::vector<double> lengths;
  std::string largest;
  for (std::size_t k = 0; k < sizes.size(); ++k) {
    lengths.push_back(sizes[k].first);
    if (k < 6) {
      char item[48];
      std::snprintf(item, sizeof item, "%s%d %.1f", k == 0 ? "" : ", ", sizes[k].second,
                    sizes[k].first);
      largest += item;
    }
  }
  std::printf("    the points' mean miss on the mean face, mm: median %.2f; largest (ibug) %s\n",
              median(lengths), largest.c_str());
}

// The eyes at rest: the mean face's own aspect ratio seen from the front (the model's rest, where
// a blink and a wide eye are both 0) beside the detected ones of real faces and what the fit makes
// of them, medians. A model whose rest is where a detector puts a real relaxed eye leaves both
// coefficients near 0 there.
void print_eyes_at_rest(const FittedModel& model, const facefit::tools::IbugMesh& mesh,
                        const std::vector<FaceFit>& fits) {
  const auto frontal_aspect = [&](int inner, int upper_a, int upper_b, int lower_b, int lower_a,
                                  int outer) {
    const auto at = [&](int point) -> Eigen::Vector2d {
      return facefit::tools::ibug_point_position(mesh, point).head<2>();
    };
    return ((at(upper_a) - at(lower_a)).norm() + (at(upper_b) - at(lower_b)).norm()) /
           (2.0 * (at(outer) - at(inner)).norm());
  };
  std::vector<double> right, left, fitted_right, fitted_left, blink_left, wide_left;
  for (const FaceFit& fit : fits) {
    const Signals detected = signals_of(fit.ibug_points);
    const Signals fitted = signals_of(fitted_ibug_points(mesh, fit));
    right.push_back(detected.right_eye_aspect);
    left.push_back(detected.left_eye_aspect);
    fitted_right.push_back(fitted.right_eye_aspect);
    fitted_left.push_back(fitted.left_eye_aspect);
    if (model.column("eyeBlinkLeft") >= 0 && model.column("eyeWideLeft") >= 0) {
      blink_left.push_back(fit.face.expression_coeffs[model.column("eyeBlinkLeft")]);
      wide_left.push_back(fit.face.expression_coeffs[model.column("eyeWideLeft")]);
    }
  }
  std::printf(
      "    the eyes' aspect ratios, right / left: the mean face from the front %.3f / %.3f; "
      "detected, median %.3f / %.3f; the fitted meshes' %.3f / %.3f\n",
      frontal_aspect(40, 39, 38, 42, 41, 37), frontal_aspect(43, 44, 45, 47, 48, 46), median(right),
      median(left), median(fitted_right), median(fitted_left));
  if (!blink_left.empty()) {
    std::printf("    eyeBlinkLeft median %.2f, eyeWideLeft median %.2f\n", median(blink_left),
                median(wide_left));
  }
}

void survey_pictures(const FittedModel& model, const facefit::photo::FaceLandmarkDetector& detector,
                     const facefit::tools::IbugMesh& mesh, const Options& options,
                     std::vector<double>& all_relative) {
  std::printf("pictures (relative RMS = landmark reprojection RMS / face size)\n");
  const std::vector<double> calibration =
      relative_rms(fit_pictures(model, detector, facefit::bench::kCalibrationPictures));
  std::printf(
      "  the calibration's pictures (bald_guys, Tom_Cruise): %zu faces fitted, median "
      "%.4f\n",
      calibration.size(), median(calibration));
  const std::vector<FaceFit> annotated =
      fit_pictures(model, detector, facefit::bench::kAnnotatedPictures);
  const std::vector<double> dlib_relative = relative_rms(annotated);
  std::printf("  held out: dlib's annotated pictures: %zu faces fitted, median %.4f\n",
              dlib_relative.size(), median(dlib_relative));
  print_remaining_misses(mesh, annotated);
  print_eyes_at_rest(model, mesh, annotated);
  std::vector<double> photo_relative = dlib_relative;
  for (const std::string& path : {facefit::bench::kAstronaut, facefit::bench::kMessi}) {
    const std::vector<FaceFit> fits = fit_picture(model, detector, path);
    if (fits.empty()) {
      std::printf("  %s: no face fitted\n", path.c_str());
      continue;
    }
    const FaceFit& fit = fits.front();
    photo_relative.push_back(fit.quality.relative_rms);
    std::printf("  %s: relative %.4f (%.2f px on a %.0f-px face)\n", path.c_str(),
                fit.quality.relative_rms, fit.quality.rms_px, fit.quality.face_size_px);
    if (path == facefit::bench::kAstronaut) {
      const double right =
          (fit.reprojection.projected_px[93] - ibug(fit.ibug_points, 49)).cast<double>().norm();
      const double left =
          (fit.reprojection.projected_px[99] - ibug(fit.ibug_points, 55)).cast<double>().norm();
      std::printf(
          "    mouth corners: fitted %.2f px (right, ibug 49) and %.2f px (left, ibug 55) "
          "from the detected\n",
          right, left);
      std::printf("    largest expressions: %s\n",
                  largest_coefficients(model, fit.face.expression_coeffs, 6).c_str());
      if (!options.overlay_dir.empty()) {
        write_overlay(options.overlay_dir + "/astronaut.png", cv::imread(path, cv::IMREAD_COLOR),
                      model, fit, "astronaut");
      }
    }
  }
  std::printf("  held out: photos (the %zu faces above): median %.4f\n", photo_relative.size(),
              median(photo_relative));
  all_relative.insert(all_relative.end(), photo_relative.begin(), photo_relative.end());
}

void write_series(const std::string& path, const FittedModel& model,
                  const facefit::tools::IbugMesh& reference, const std::vector<FaceFit>& fits,
                  const std::vector<int>& frame_numbers, const std::vector<int>& shots) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "w"), &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot write");
  }
  std::fprintf(file.get(),
               "frame,shot,relative_rms,inner_lip_gap,right_eye_aspect,left_eye_aspect,"
               "right_eye_own_aspect,left_eye_own_aspect,mouth_width,corner_lift,yaw,pitch,"
               "fitted_right_eye_aspect,fitted_left_eye_aspect");
  for (const std::string& name : model.names) {
    std::fprintf(file.get(), ",%s", name.c_str());
  }
  std::fprintf(file.get(), "\n");
  for (std::size_t i = 0; i < fits.size(); ++i) {
    const Signals signals = signals_of(fits[i].ibug_points);
    std::fprintf(file.get(), "%d,%d,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f,%.5f", frame_numbers[i],
                 shots[i] + 1, fits[i].quality.relative_rms, signals.inner_lip_gap,
                 signals.right_eye_aspect, signals.left_eye_aspect, signals.right_eye_own_aspect,
                 signals.left_eye_own_aspect, signals.mouth_width, signals.corner_lift);
    const facefit::tools::HeadPose head = facefit::tools::head_pose_from_pose(fits[i].face.pose);
    const Signals fitted = signals_of(fitted_ibug_points(reference, fits[i]));
    std::fprintf(file.get(), ",%.2f,%.2f,%.5f,%.5f", head.yaw_degrees, head.pitch_degrees,
                 fitted.right_eye_aspect, fitted.left_eye_aspect);
    for (Eigen::Index j = 0; j < fits[i].face.expression_coeffs.size(); ++j) {
      std::fprintf(file.get(), ",%.4f", fits[i].face.expression_coeffs[j]);
    }
    std::fprintf(file.get(), "\n");
  }
}

// The clip's frames fitted, the surest face of each, with the shot each lies in.
struct ClipFits {
  std::vector<FaceFit> fits;
  std::vector<int> frame_numbers;
  std::vector<int> shots;  // 0 for the first shot
  int frames = 0;
};

ClipFits fit_clip(const FittedModel& model, const facefit::photo::FaceLandmarkDetector& detector) {
  cv::VideoCapture clip(facefit::bench::kMegamind);
  if (!clip.isOpened()) {
    throw std::runtime_error(facefit::bench::kMegamind + ": missing (opencv-doc ships it)");
  }
  facefit::photo::DetectionSettings settings;
  settings.max_upsampling = 0;  // as `facefit video` runs
  facefit::photo::ShotChangeDetector cuts;
  ClipFits clip_fits;
  // Shots are counted from the first with a fitted face.
  int shot = 0;
  cv::Mat picture;
  for (; clip.read(picture); ++clip_fits.frames) {
    if (cuts.is_cut(picture) && !clip_fits.shots.empty() && clip_fits.shots.back() == shot) {
      ++shot;
    }
    const std::vector<facefit::photo::DetectedFace> faces = detector.detect(picture, settings);
    if (faces.empty()) {
      continue;
    }
    const facefit::photo::PictureCamera camera =
        facefit::photo::choose_camera({}, picture.cols, picture.rows, std::nullopt);
    if (auto fit = facefit::bench::fit_detection(model, faces.front(), camera.intrinsics)) {
      clip_fits.fits.push_back(std::move(*fit));
      clip_fits.frame_numbers.push_back(clip_fits.frames);
      clip_fits.shots.push_back(shot);
    }
  }
  return clip_fits;
}

void write_extreme_overlays(const FittedModel& model, const ClipFits& clip,
                            const Options& options) {
  const struct {
    const char* file;
    std::vector<std::string> names;
  } extremes[] = {{"megamind-open-mouth.png", {"jawOpen"}},
                  {"megamind-closed-eyes.png", {"eyeBlinkLeft", "eyeBlinkRight"}},
                  {"megamind-smile.png", {"mouthSmileLeft", "mouthSmileRight"}}};
  for (const auto& extreme : extremes) {
    std::size_t best = 0;
    double best_value = -1e9;
    for (std::size_t i = 0; i < clip.fits.size(); ++i) {
      double value = 0.0;
      for (const std::string& name : extreme.names) {
        value += clip.fits[i].face.expression_coeffs[model.column(name)];
      }
      if (value > best_value) {
        best_value = value;
        best = i;
      }
    }
    cv::VideoCapture again(facefit::bench::kMegamind);
    cv::Mat picture;
    for (int frame = 0; frame <= clip.frame_numbers[best]; ++frame) {
      again.read(picture);
    }
    write_overlay(options.overlay_dir + "/" + extreme.file, picture, model, clip.fits[best],
                  "frame " + std::to_string(clip.frame_numbers[best]) + ": " +
                      largest_coefficients(model, clip.fits[best].face.expression_coeffs, 4));
  }
}

// The fitted mesh's own lip gap: how far its upper inner lip's middle point (ibug 63) stands above
// the lower one's (67), 0 where they meet or cross, over its outer eye-corner distance, however
// the fit shares the opening among expressions. The mesh is the model's, its y axis up.
double fitted_inner_lip_gap(const facefit::tools::IbugMesh& reference, const FaceFit& fit) {
  facefit::tools::IbugMesh mesh = reference;
  mesh.shape = fit.mesh;
  const auto at = [&](int point) { return facefit::tools::ibug_point_position(mesh, point); };
  return std::max(0.0, (at(63) - at(67)).y()) / (at(46) - at(37)).norm();
}

// The values of `signal` over the frames of one shot.
std::vector<double> in_shot(const ClipFits& clip, const std::vector<double>& signal, int shot) {
  std::vector<double> values;
  for (std::size_t i = 0; i < clip.fits.size(); ++i) {
    if (clip.shots[i] == shot) {
      values.push_back(signal[i]);
    }
  }
  return values;
}

// The clip's detected motion, frame by frame.
struct ClipSignals {
  std::vector<double> gap, lip_distance, right_eye, left_eye, right_eye_own, left_eye_own, width,
      lift;
};

// Whether a shot shows a motion, judged from the detected points alone:
//   - the jaw: in some frame the lips part by a tenth of the eye-corner distance (about 9 mm);
//   - an eye: in some frame its aspect ratio falls below half the shot's median, the eye at least
//     half closed;
//   - the smile: the mouth widens as its corners rise (the mouth-corner distance correlates with
//     the corners' lift at 0.3 or more), as a smile pulls the corners up and out together; in
//     speech the mouth widens and narrows with the corners' height unrelated.
enum class MotionRule { lips_part, eye_closes, corners_rise_as_mouth_widens };

bool shot_shows(MotionRule rule, const std::vector<double>& values,
                const std::vector<double>& lift) {
  switch (rule) {
    case MotionRule::lips_part:
      return *std::max_element(values.begin(), values.end()) > 0.1;
    case MotionRule::eye_closes:
      return *std::min_element(values.begin(), values.end()) < 0.5 * median(values);
    case MotionRule::corners_rise_as_mouth_widens:
      return pearson(values, lift) >= 0.3;
  }
  return false;
}

// The mean face's eyes, still, as the head turns: a measure of the eye's opening should not move.
void print_turned_eyes(const FittedModel& model, const facefit::tools::IbugMesh& reference) {
  constexpr float kFocalLength = 1000.0f;
  std::printf(
      "  the mean face's still eyes turned (yaw: right / left aspect ratio; over each "
      "eye's own width):");
  for (const double yaw : {0.0, 15.0, 30.0}) {
    facefit::tools::HeadPose head;
    head.yaw_degrees = yaw;
    head.translation = {0.0, 0.0, 550.0};
    const facefit::tools::GroundTruth truth = facefit::tools::neutral_ground_truth(
        *model.model, head, {kFocalLength, kFocalLength, 320.0f, 320.0f}, 640, 640);
    const Signals still =
        signals_of(facefit::tools::project_ibug68(reference, truth.pose, truth.camera));
    std::printf("%s%+.0f: %.3f / %.3f; %.3f / %.3f", yaw == 0.0 ? " " : ", ", yaw,
                still.right_eye_aspect, still.left_eye_aspect, still.right_eye_own_aspect,
                still.left_eye_own_aspect);
  }
  std::printf("\n");
}

void survey_clip(const FittedModel& model, const facefit::photo::FaceLandmarkDetector& detector,
                 const facefit::tools::IbugMesh& reference, const Options& options,
                 std::vector<double>& all_relative) {
  const ClipFits clip = fit_clip(model, detector);
  const std::vector<FaceFit>& fits = clip.fits;
  std::vector<double> relative;
  ClipSignals detected;
  for (const FaceFit& fit : fits) {
    relative.push_back(fit.quality.relative_rms);
    const Signals signals = signals_of(fit.ibug_points);
    detected.gap.push_back(signals.inner_lip_gap);
    detected.lip_distance.push_back(signals.inner_lip_distance);
    detected.right_eye.push_back(signals.right_eye_aspect);
    detected.left_eye.push_back(signals.left_eye_aspect);
    detected.right_eye_own.push_back(signals.right_eye_own_aspect);
    detected.left_eye_own.push_back(signals.left_eye_own_aspect);
    detected.width.push_back(signals.mouth_width);
    detected.lift.push_back(signals.corner_lift);
  }
  if (!options.series_path.empty()) {
    write_series(options.series_path, model, reference, fits, clip.frame_numbers, clip.shots);
  }
  const int shots = clip.shots.empty() ? 0 : clip.shots.back() + 1;
  std::printf(
      "held out: Megamind.avi: %zu of %d frames fitted (the surest face of each), %d shots, "
      "relative RMS median %.4f\n",
      fits.size(), clip.frames, shots, median(relative));
  all_relative.insert(all_relative.end(), relative.begin(), relative.end());
  std::printf("  the detected motion over the clip (over the outer eye-corner distance):\n");
  print_range("inner-lip gap", detected.gap);
  print_range("inner-lip distance", detected.lip_distance);
  print_range("right eye aspect ratio", detected.right_eye);
  print_range("left eye aspect ratio", detected.left_eye);
  print_range("right eye over its own width", detected.right_eye_own);
  print_range("left eye over its own width", detected.left_eye_own);
  print_turned_eyes(model, reference);
  print_range("mouth-corner distance", detected.width);
  print_range("mouth corners' lift", detected.lift);
  struct Pair {
    const char* signal;
    const std::vector<double>* values;
    std::vector<Term> terms;
    double sign;
    MotionRule rule;
  };
  std::vector<Pair> pairs = {{"jaw opening ~ inner-lip gap", &detected.gap,
                              plain_terms({"jawOpen"}), 1.0, MotionRule::lips_part},
                             {"jaw opening ~ inner-lip distance", &detected.lip_distance,
                              plain_terms({"jawOpen"}), 1.0, MotionRule::lips_part},
                             {"right eye closing ~ its aspect ratio", &detected.right_eye,
                              plain_terms({"eyeBlinkRight"}), -1.0, MotionRule::eye_closes},
                             {"left eye closing ~ its aspect ratio", &detected.left_eye,
                              plain_terms({"eyeBlinkLeft"}), -1.0, MotionRule::eye_closes},
                             {"right eye ~ over its own width", &detected.right_eye_own,
                              plain_terms({"eyeBlinkRight"}), -1.0, MotionRule::eye_closes},
                             {"left eye ~ over its own width", &detected.left_eye_own,
                              plain_terms({"eyeBlinkLeft"}), -1.0, MotionRule::eye_closes},
                             {"smile ~ mouth-corner distance", &detected.width,
                              plain_terms({"mouthSmileLeft", "mouthSmileRight"}), 1.0,
                              MotionRule::corners_rise_as_mouth_widens}};
  // The lid's own closing, however the fit shares it between the blink and the wide eye: a face
  // whose eyes at rest are open wider than the model's holds eyeWide above 0 and eyeBlink at 0
  // until the lid comes below the model's rest.
  for (const auto& [signal, values, side] :
       {std::tuple{"right lid closing ~ its aspect ratio", &detected.right_eye, "Right"},
        std::tuple{"left lid closing ~ its aspect ratio", &detected.left_eye, "Left"}}) {
    const std::string blink = std::string("eyeBlink") + side;
    const std::string wide = std::string("eyeWide") + side;
    const double share = reversed_share(model, wide, blink);
    if (share > 0.0) {
      pairs.push_back(
          {signal, values, {{blink, 1.0}, {wide, -share}}, -1.0, MotionRule::eye_closes});
    }
  }
  std::printf(
      "  Pearson r, frame by frame: over the clip; per shot; pooled over the frames of the shots "
      "that show the motion (* in the per-shot list)\n");
  for (const auto& pair : pairs) {
    std::vector<const FaceFit*> all;
    for (const FaceFit& fit : fits) {
      all.push_back(&fit);
    }
    const Correlation c = correlate(model, all, *pair.values, pair.terms, pair.sign);
    std::printf("    %-38s r = %+.3f", pair.signal, c.r);
    std::vector<const FaceFit*> showing;
    std::vector<double> showing_signal;
    for (int shot = 0; shot < shots; ++shot) {
      std::vector<const FaceFit*> shot_fits;
      for (std::size_t i = 0; i < fits.size(); ++i) {
        if (clip.shots[i] == shot) {
          shot_fits.push_back(&fits[i]);
        }
      }
      const std::vector<double> signal = in_shot(clip, *pair.values, shot);
      const bool shows = shot_shows(pair.rule, signal, in_shot(clip, detected.lift, shot));
      if (shows) {
        showing.insert(showing.end(), shot_fits.begin(), shot_fits.end());
        showing_signal.insert(showing_signal.end(), signal.begin(), signal.end());
      }
      std::printf("%s%+.2f%s", shot == 0 ? "; shots " : " ",
                  correlate(model, shot_fits, signal, pair.terms, pair.sign).r, shows ? "*" : "");
    }
    const double pooled = showing.empty()
                              ? std::nan("")
                              : correlate(model, showing, showing_signal, pair.terms, pair.sign).r;
    std::printf("; pooled %+.3f over %zu frames  (%s)\n", pooled, showing.size(),
                c.coefficient.c_str());
  }
  std::vector<double> fitted_gap;
  for (const FaceFit& fit : fits) {
    fitted_gap.push_back(fitted_inner_lip_gap(reference, fit));
  }
  std::printf("    %-38s r = %+.3f  (the fitted mesh's ibug 63 above 67)\n",
              "fitted lip gap ~ inner-lip gap", pearson(fitted_gap, detected.gap));
  if (!options.overlay_dir.empty() && model.column("jawOpen") >= 0) {
    write_extreme_overlays(model, clip, options);
  }
}

struct Recovery {
  std::vector<double> errors;  // |fitted - true| of the expression's coefficient
  double leak = 0.0;           // the largest coefficient of another expression
  int leak_column = -1;        // and its column
};

// One frame of the model's face (its mean, or a face of its own drawn from the seed) with one
// expression at `level`, seen through the 68-point path and fitted.
void recover(const FittedModel& model, const facefit::tools::IbugMesh& reference, int expression,
             double level, double yaw, double pitch, bool own_face, std::uint32_t seed,
             Recovery& recovery) {
  constexpr float kFocalLength = 1000.0f;
  constexpr double kDistance = 550.0;  // a face about 300 px high
  constexpr int kImageSize = 640;
  facefit::tools::HeadPose head;
  head.yaw_degrees = yaw;
  head.pitch_degrees = pitch;
  head.translation = {0.0, 0.0, kDistance};
  facefit::tools::GroundTruth truth = facefit::tools::neutral_ground_truth(
      *model.model, head, {kFocalLength, kFocalLength, kImageSize / 2.0f, kImageSize / 2.0f},
      kImageSize, kImageSize);
  facefit::tools::SeededRandom random(seed);
  for (int j = 0; own_face && j < truth.identity_coeffs.size(); ++j) {
    if (!model.model->identity_basis.col(j).isZero(0.0f)) {
      truth.identity_coeffs[j] =
          static_cast<float>(std::clamp(random.standard_normal(), -2.0, 2.0));
    }
  }
  truth.expression_coeffs[expression] = static_cast<float>(level);
  facefit::tools::IbugMesh face = reference;
  face.shape = facefit::tools::true_mesh(*model.model, truth);
  FitFrame frame{};
  frame.fx = frame.fy = kFocalLength;
  frame.cx = frame.cy = kImageSize / 2.0f;
  facefit::tools::set_frame_points_from_ibug68(
      facefit::tools::project_ibug68(face, truth.pose, truth.camera), frame);
  FIT_SingleRGB(model.handle, &frame);
  const facefit::tools::FittedFace fit = facefit::tools::fitted_face(frame);
  if (!fit.accepted) {
    recovery.errors.push_back(level);
    return;
  }
  recovery.errors.push_back(std::abs(fit.expression_coeffs[expression] - level));
  for (int other = 0; other < fit.expression_coeffs.size(); ++other) {
    if (other != expression) {
      if (fit.expression_coeffs[other] > recovery.leak) {
        recovery.leak = fit.expression_coeffs[other];
        recovery.leak_column = other;
      }
    }
  }
}

bool chosen(const std::string& name, const std::vector<std::string>& fragments) {
  return fragments.empty() ||
         std::any_of(fragments.begin(), fragments.end(), [&](const std::string& fragment) {
           return name.find(fragment) != std::string::npos;
         });
}

void survey_recovery(const FittedModel& model, const facefit::tools::IbugMesh& reference,
                     const std::vector<std::string>& only) {
  std::printf(
      "recovery on synthesised frames through the 68-point path (no noise), yaw -30..30, "
      "pitch -10..10: median error of the expression's coefficient on the mean face and "
      "on faces of their own, the largest other coefficient on the mean face\n");
  std::printf("  %-20s %-40s %-40s\n", "", "at 0.3: mean, own; other", "at 0.8: mean, own; other");
  const int count = static_cast<int>(model.model->expression_basis.cols());
  std::vector<double> all_errors[2];
  for (int expression = 0; expression < count; ++expression) {
    if (!chosen(model.names[static_cast<std::size_t>(expression)], only)) {
      continue;
    }
    std::printf("  %-20s", model.names[static_cast<std::size_t>(expression)].c_str());
    for (const double level : {0.3, 0.8}) {
      Recovery mean_face, own_faces;
      std::uint32_t seed = 1;
      for (int yaw = -30; yaw <= 30; yaw += 15) {
        for (int pitch = -10; pitch <= 10; pitch += 10) {
          recover(model, reference, expression, level, yaw, pitch, false, seed, mean_face);
          recover(model, reference, expression, level, yaw, pitch, true, seed++, own_faces);
        }
      }
      std::vector<double>& all = all_errors[level < 0.5 ? 0 : 1];
      all.insert(all.end(), mean_face.errors.begin(), mean_face.errors.end());
      all.insert(all.end(), own_faces.errors.begin(), own_faces.errors.end());
      const std::string other = mean_face.leak < 0.005
                                    ? std::string()
                                    : model.names[static_cast<std::size_t>(mean_face.leak_column)];
      std::printf(" %5.3f, %5.3f; %4.2f %-20s", median(mean_face.errors), median(own_faces.errors),
                  mean_face.leak, other.c_str());
    }
    std::printf("\n");
  }
  std::printf("  %s: median error %.3f at 0.3, %.3f at 0.8\n",
              only.empty() ? "all expressions" : "the expressions above", median(all_errors[0]),
              median(all_errors[1]));
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app("How well a face model's expressions and landmarks let the fit follow real faces.",
               "facefit_expression_survey");
  Options options;
  add_options(app, options);
  CLI11_PARSE(app, argc, argv);
  try {
    const std::unique_ptr<FittedModel> model = facefit::bench::open_model(options.model_path);
    if (!options.overlay_dir.empty()) {
      std::filesystem::create_directories(options.overlay_dir);
    }
    facefit::tools::EosModelFiles files = facefit::bench::sfm_files(options.sfm_dir);
    if (!options.offsets_path.empty()) {
      files.offsets_path = options.offsets_path;
    }
    // Where the model's ibug points lie on its mesh, for the remaining misses and the recovery.
    const facefit::tools::IbugMesh reference = facefit::tools::read_eos_ibug_mesh(
        files, model->model->mean_shape, model->model->triangles);
    std::printf("model %s, ibug points moved by %s\n", options.model_path.c_str(),
                options.offsets_path.empty() ? "no offsets" : options.offsets_path.c_str());
    const facefit::photo::DlibFaceDetector detector;
    std::vector<double> all_relative;
    survey_pictures(*model, detector, reference, options, all_relative);
    survey_clip(*model, detector, reference, options, all_relative);
    std::printf("held out: all faces and frames: %zu, relative RMS median %.4f\n",
                all_relative.size(), median(all_relative));
    if (options.recovery) {
      survey_recovery(*model, reference, options.recovery_only);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_expression_survey: %s\n", error.what());
    return 1;
  }
  return 0;
}
