// fit_acceptance_survey: how the end-of-fit acceptance check sorts many synthesised frames.
//
//   facefit make-model --vertices 2000 --seed 1 m.bin
//   facefit_acceptance_survey --model m.bin [--frames 5000] [--threads 6] [--orthographic]
//                             [--units-per-cm 10] [--stray-point] [--missing N]
//                             [--every-expression] [--list] [--dump fits.bin]
//
// Each frame is a random face (yaw within 45 degrees) drawn from its seed as `facefit
// synth-frame --seed S` draws it, but with the expressions a face makes: up to three at once (0,
// 1, 2 or 3, equally likely), each a column that moves the mesh, uniform in 0.1..1, and a
// `mouthClose` only over a `jawOpen` at least as open. synth-frame makes each of the 48 columns
// active with probability 0.15 on its own, about seven at once, among them opposites at the same
// time (jawLeft with jawRight, a brow raised and lowered) and a mouthClose without the open jaw it
// closes, which pushes the lower lip up through the upper one: no face looks like that, and with
// a model whose 48 columns all move the mesh such frames are what the survey would judge the
// check on. --every-expression draws them as synth-frame does. The frames are shown at five noise
// levels: 0, 0.5, 1 and 2 px, and 5 % of the face height (the vertical extent of the noise-free
// landmarks). --stray-point adds broken detections at 0.5 px: one used point (chosen by the seed)
// reported at (1, 1), at (0.001, 0.001), at (-1, -1), at exactly (0, 0), and five at (-1, -1);
// --missing N adds a level with N used points at (0, 0). Every frame is fitted twice: by
// FIT_SingleRGB, the contract, and by the fit's schedule without the acceptance check, which is
// then judged by the library's own rule, so the survey sees the fits the check refuses and
// confirms that the two agree. Against the truth, a fit is
//   catastrophic  rotation off by more than 45 degrees, depth off by a factor of 2 or more, or the
//                 face behind the camera;
//   good          rotation within 15 degrees and depth within 25 %;
//   other         anything between.
// (A scaled-orthographic image says nothing about depth, so there only the rotation counts.) The
// table counts each class and what the check did with it, and gives the check's measures of the
// worst good fit: the largest relative reprojection RMS and largest miss, and the smallest
// relative nose protrusion.
//
// --list prints a line for every fit that is not a good fit accepted, with the true head's turn
// and expressions beside the fit's (yaw, pitch and roll as tools/report/head_pose.h reads them).
// --dump writes every frame record after FIT_SingleRGB (1656 bytes each, inputs and outputs), in
// frame order, level by level: a record of the library's answers to compare across builds.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "expressions/model_expression_names.h"
#include "facefit.h"
#include "interface/fit_acceptance.h"
#include "model/expression_fitter.h"
#include "model/model_contract.h"
#include "model/model_loader.h"
#include "report/fit_report.h"
#include "report/head_pose.h"
#include "synthesis/frame_synthesiser.h"
#include "synthesis/ground_truth.h"
#include "synthesis/seeded_random.h"

namespace {

using facefit::FaceModel;
using facefit::FitAssessment;
using facefit::tools::GroundTruth;

constexpr double kFaceRelativeNoise = 0.05;
constexpr double kMaxYawDegrees = 45.0;
constexpr double kCatastrophicRotationDegrees = 45.0;
constexpr double kCatastrophicDepthFactor = 2.0;
constexpr double kGoodRotationDegrees = 15.0;
constexpr double kGoodDepthFraction = 0.25;

struct NoiseLevel {
  std::string name;
  double sigma_px;       // fixed noise, or
  double face_fraction;  // noise as a fraction of the face height
  int stray_count = 0;   // used points (chosen by the seed) reported at `stray_at`
  float stray_at[2] = {0.0f, 0.0f};
};
const NoiseLevel kNoiseLevels[] = {{"0 px", 0.0, 0.0},
                                   {"0.5 px", 0.5, 0.0},
                                   {"1 px", 1.0, 0.0},
                                   {"2 px", 2.0, 0.0},
                                   {"5% of face", 0.0, kFaceRelativeNoise}};
// Not noise levels but broken detections: what detectors report for a point they did not find,
// exactly (0, 0) or next to it at the image corner, or (-1, -1). The library leaves such points
// out; the frames should then be refused, or their fits good.
const NoiseLevel kStrayPoints[] = {{"0.5px+(1,1)", 0.5, 0.0, 1, {1.0f, 1.0f}},
                                   {"0.5px+(.001,.001)", 0.5, 0.0, 1, {0.001f, 0.001f}},
                                   {"0.5px+(-1,-1)", 0.5, 0.0, 1, {-1.0f, -1.0f}},
                                   {"0.5px+(0,0)", 0.5, 0.0, 1, {0.0f, 0.0f}},
                                   {"0.5px+5x(-1,-1)", 0.5, 0.0, 5, {-1.0f, -1.0f}}};

enum class FitClass { rejected_up_front, catastrophic, good, other };

struct FrameResult {
  FitClass fit_class = FitClass::rejected_up_front;
  bool accepted = false;  // by FIT_SingleRGB
  bool agrees = true;     // FIT_SingleRGB and the judged schedule gave the same answer
  FitAssessment assessment;
  double rotation_degrees = 0.0;
  double depth_ratio = 0.0;
  std::uint32_t seed = 0;
  FitFrame record{};
  // For --list: the true head's turn and expressions, and the fit's.
  facefit::tools::HeadPose true_head;
  facefit::tools::HeadPose fitted_head;
  std::string true_expressions;
  std::string fitted_expressions;
};

struct Options {
  std::string model_path;
  int frames = 5000;
  std::uint32_t first_seed = 1;
  int threads = 6;
  bool orthographic = false;
  double units_per_cm = 1.0;  // 10 for a model in millimetres
  std::string dump_path;
  bool list = false;
  bool stray_point = false;
  bool every_expression = false;
  int missing = 0;
};

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: facefit_acceptance_survey --model M.bin [--frames N] [--first-seed S] "
               "[--threads T] [--units-per-cm U] [--orthographic] [--stray-point] [--missing N] "
               "[--every-expression] [--list] [--dump OUT.bin]\n");
  std::exit(2);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        usage();
      }
      return argv[++i];
    };
    if (argument == "--model") {
      options.model_path = value();
    } else if (argument == "--frames") {
      options.frames = std::stoi(value());
    } else if (argument == "--first-seed") {
      options.first_seed = static_cast<std::uint32_t>(std::stoul(value()));
    } else if (argument == "--threads") {
      options.threads = std::max(1, std::stoi(value()));
    } else if (argument == "--orthographic") {
      options.orthographic = true;
    } else if (argument == "--units-per-cm") {
      options.units_per_cm = std::stod(value());
    } else if (argument == "--stray-point") {
      options.stray_point = true;
    } else if (argument == "--every-expression") {
      options.every_expression = true;
    } else if (argument == "--missing") {
      options.missing = std::stoi(value());
    } else if (argument == "--list") {
      options.list = true;
    } else if (argument == "--dump") {
      options.dump_path = value();
    } else {
      usage();
    }
  }
  if (options.model_path.empty() || options.frames < 1 || options.missing < 0 ||
      options.missing > facefit::kLandmarkCount) {
    usage();
  }
  return options;
}

struct SurveyModel {
  std::shared_ptr<const FaceModel> model;
  std::vector<std::string> expression_names;  // one per column, "" where the file names none
};

SurveyModel load_model(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                       &std::fclose);
  if (!file) {
    throw std::runtime_error(path + ": cannot open");
  }
  SurveyModel loaded;
  loaded.model = facefit::load_face_model(file.get());
  if (!loaded.model || facefit::model_contract_violation(*loaded.model)) {
    throw std::runtime_error(path + ": not a model the fitter can use");
  }
  const auto count = static_cast<std::int32_t>(loaded.model->expression_basis.cols());
  loaded.expression_names = facefit::tools::read_expression_names(file.get(), count).names;
  loaded.expression_names.resize(static_cast<std::size_t>(count));
  return loaded;
}

// The expressions of a face as faces make them (see the top of the file): up to three columns
// that move the mesh, and mouthClose only over a jawOpen at least as open.
constexpr int kMostActiveExpressions = 3;

Eigen::VectorXf plausible_expressions(const SurveyModel& survey_model, std::uint32_t seed) {
  const FaceModel& model = *survey_model.model;
  const auto& names = survey_model.expression_names;
  const auto column_of = [&](const char* name) {
    const auto found = std::find(names.begin(), names.end(), name);
    return found == names.end() ? -1 : static_cast<int>(found - names.begin());
  };
  const int jaw_open = column_of("jawOpen");
  const int mouth_close = column_of("mouthClose");
  std::vector<int> columns;
  for (int j = 0; j < model.expression_basis.cols(); ++j) {
    if (!model.expression_basis.col(j).isZero(0.0f)) {
      columns.push_back(j);
    }
  }
  // A stream of its own, so the seed's identity and pose are those of synth-frame.
  facefit::tools::SeededRandom random(seed ^ 0x85ebca6bu);
  Eigen::VectorXf coeffs = Eigen::VectorXf::Zero(model.expression_basis.cols());
  const int active = std::min(static_cast<int>(random.uniform() * (kMostActiveExpressions + 1)),
                              kMostActiveExpressions);
  for (int k = 0; k < active && !columns.empty(); ++k) {
    const auto pick =
        std::min(static_cast<std::size_t>(random.uniform() * columns.size()), columns.size() - 1);
    coeffs[columns[pick]] = static_cast<float>(random.uniform(0.1, 1.0));
    columns.erase(columns.begin() + static_cast<std::ptrdiff_t>(pick));
  }
  if (mouth_close >= 0 && jaw_open >= 0 && coeffs[mouth_close] > coeffs[jaw_open]) {
    coeffs[jaw_open] = coeffs[mouth_close];
  }
  return coeffs;
}

// The vertical extent of the 117 used points, pixels.
double landmark_height(const FitFrame& frame) {
  float top = frame.points[1];
  float bottom = top;
  for (int landmark = 0; landmark < facefit::kLandmarkCount; ++landmark) {
    const float y = frame.points[2 * facefit::frame_point_of_landmark(landmark) + 1];
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  return static_cast<double>(bottom) - top;
}

FitClass classify(double rotation, double depth_ratio, bool depth_counts) {
  const bool depth_catastrophic = depth_counts && !(depth_ratio > 1.0 / kCatastrophicDepthFactor &&
                                                    depth_ratio < kCatastrophicDepthFactor);
  if (!(rotation <= kCatastrophicRotationDegrees) || depth_catastrophic) {
    return FitClass::catastrophic;
  }
  const bool depth_good = !depth_counts || std::abs(depth_ratio - 1.0) <= kGoodDepthFraction;
  return rotation < kGoodRotationDegrees && depth_good ? FitClass::good : FitClass::other;
}

bool same_outputs(const FitFrame& record, const facefit::ExpressionFitter& fitter) {
  return std::memcmp(record.pose, fitter.pose().data(), sizeof record.pose) == 0 &&
         std::memcmp(record.identity_coeffs, fitter.identity_coeffs().data(),
                     sizeof record.identity_coeffs) == 0 &&
         std::memcmp(record.expression_coeffs, fitter.expression_coeffs().data(),
                     sizeof record.expression_coeffs) == 0;
}

class Survey {
 public:
  Survey(const Options& options, SurveyModel model)
      : options_(options), survey_model_(std::move(model)), model_(survey_model_.model) {
    truth_options_.max_yaw_degrees = kMaxYawDegrees;
    truth_options_.scaled_orthographic = options.orthographic;
    // The face's distance range and the orthographic scale are in centimetres for the synthetic
    // model; a model in other units gets the same scene sizes.
    truth_options_.min_distance *= options.units_per_cm;
    truth_options_.max_distance *= options.units_per_cm;
    truth_options_.min_pixels_per_unit /= options.units_per_cm;
    truth_options_.max_pixels_per_unit /= options.units_per_cm;
  }

  std::vector<FrameResult> run(const NoiseLevel& level) {
    std::vector<FrameResult> results(static_cast<std::size_t>(options_.frames));
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
      FitHandle handle = nullptr;
      if (FIT_EXP_Create(&handle, options_.model_path.c_str()) != FIT_OK) {
        failed = true;
        return;
      }
      facefit::ExpressionFitter fitter(model_);
      for (int index = next++; index < options_.frames; index = next++) {
        results[static_cast<std::size_t>(index)] = fit_one(handle, fitter, level, index);
      }
      FIT_EXP_Destroy(&handle);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < options_.threads; ++t) {
      threads.emplace_back(work);
    }
    for (std::thread& thread : threads) {
      thread.join();
    }
    if (failed) {
      throw std::runtime_error(options_.model_path + ": FIT_EXP_Create failed");
    }
    return results;
  }

 private:
  FrameResult fit_one(FitHandle handle, facefit::ExpressionFitter& fitter, const NoiseLevel& level,
                      int index) const {
    const std::uint32_t seed = options_.first_seed + static_cast<std::uint32_t>(index);
    facefit::tools::GroundTruthOptions truth_options = truth_options_;
    if (!options_.every_expression) {
      truth_options.expression_coeffs = plausible_expressions(survey_model_, seed);
    }
    const GroundTruth truth = facefit::tools::random_ground_truth(*model_, seed, truth_options);
    // The noise stream of `facefit synth-frame --seed S`.
    const std::uint32_t noise_seed = seed ^ 0x9e3779b9u;
    double sigma = level.sigma_px;
    if (level.face_fraction > 0.0) {
      sigma =
          level.face_fraction * landmark_height(facefit::tools::synthesise_frame(model_, truth));
    }
    FrameResult result;
    result.seed = seed;
    result.record = facefit::tools::synthesise_frame(model_, truth, {sigma, noise_seed});
    // Distinct landmarks: 23 is prime to the 117 landmarks.
    for (int stray = 0; stray < level.stray_count; ++stray) {
      const int point = facefit::frame_point_of_landmark(static_cast<int>(
          (seed + 23u * static_cast<std::uint32_t>(stray)) % facefit::kLandmarkCount));
      result.record.points[2 * point] = level.stray_at[0];
      result.record.points[2 * point + 1] = level.stray_at[1];
    }
    FIT_SingleRGB(handle, &result.record);
    result.accepted = facefit::tools::fitted_face(result.record).accepted;

    const facefit::CameraIntrinsics camera = facefit::tools::frame_camera(result.record);
    const bool scheduled =
        fitter.run_fit_schedule(result.record.points, camera) == facefit::FitOutcome::accepted;
    if (!scheduled) {
      result.agrees = !result.accepted;
      return result;
    }
    const FitAssessment assessment = facefit::assess_fit(fitter);
    const bool judged = facefit::fit_is_acceptable(assessment);
    result.assessment = assessment;
    result.rotation_degrees =
        facefit::tools::rotation_difference_degrees(fitter.pose(), truth.pose);
    result.depth_ratio = static_cast<double>(fitter.pose()(2, 3)) / truth.pose(2, 3);
    result.fit_class =
        classify(result.rotation_degrees, result.depth_ratio, !options_.orthographic);
    if (options_.list) {
      result.true_head = facefit::tools::head_pose_from_pose(truth.pose);
      result.fitted_head = facefit::tools::head_pose_from_pose(fitter.pose());
      result.true_expressions = expression_list(truth.expression_coeffs);
      result.fitted_expressions = expression_list(fitter.expression_coeffs());
    }
    result.agrees = judged == result.accepted && (!judged || same_outputs(result.record, fitter));
    return result;
  }

  // "name 0.41, ..." for the coefficients of at least 0.1, largest first.
  std::string expression_list(const Eigen::VectorXf& coeffs) const {
    std::vector<int> order;
    for (int j = 0; j < coeffs.size(); ++j) {
      if (std::abs(coeffs[j]) >= 0.1f) {
        order.push_back(j);
      }
    }
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return std::abs(coeffs[a]) > std::abs(coeffs[b]); });
    std::string text;
    for (const int j : order) {
      const std::string& name = survey_model_.expression_names[static_cast<std::size_t>(j)];
      char item[64];
      std::snprintf(item, sizeof item, "%s%s %.2f", text.empty() ? "" : ", ",
                    name.empty() ? ("#" + std::to_string(j)).c_str() : name.c_str(), coeffs[j]);
      text += item;
    }
    return text.empty() ? "none" : text;
  }

  const Options& options_;
  SurveyModel survey_model_;
  std::shared_ptr<const FaceModel> model_;
  facefit::tools::GroundTruthOptions truth_options_;
};

struct Tally {
  int frames = 0;
  int rejected_up_front = 0;
  int catastrophic = 0;
  int catastrophic_accepted = 0;
  int good = 0;
  int good_refused = 0;
  int other = 0;
  int other_accepted = 0;
  int disagreements = 0;
  double worst_good_rms = 0.0;
  double worst_good_miss = 0.0;
  double least_good_nose = std::numeric_limits<double>::infinity();

  void add(const FrameResult& result) {
    ++frames;
    disagreements += result.agrees ? 0 : 1;
    switch (result.fit_class) {
      case FitClass::rejected_up_front:
        ++rejected_up_front;
        break;
      case FitClass::catastrophic:
        ++catastrophic;
        catastrophic_accepted += result.accepted ? 1 : 0;
        break;
      case FitClass::good:
        ++good;
        good_refused += result.accepted ? 0 : 1;
        worst_good_rms = std::fmax(worst_good_rms, result.assessment.relative_rms);
        worst_good_miss = std::fmax(worst_good_miss, result.assessment.relative_largest_miss);
        least_good_nose = std::fmin(least_good_nose, result.assessment.relative_nose_protrusion);
        break;
      case FitClass::other:
        ++other;
        other_accepted += result.accepted ? 1 : 0;
        break;
    }
  }
};

// One line per fit that is not a good fit accepted, to see what the check met.
void list_unusual_fit(const std::string& level, const FrameResult& result) {
  if (result.fit_class == FitClass::good && result.accepted) {
    return;
  }
  static const char* const kClassNames[] = {"rejected up front", "catastrophic", "good", "other"};
  std::printf(
      "  %-10s seed %6u %-17s rotation %7.2f deg, depth ratio %9.3g, rel RMS %9.4g, "
      "rel miss %9.4g, nearest depth %9.3g, rel nose %7.3f, %s\n",
      level.c_str(), result.seed, kClassNames[static_cast<int>(result.fit_class)],
      result.rotation_degrees, result.depth_ratio, result.assessment.relative_rms,
      result.assessment.relative_largest_miss, result.assessment.nearest_depth,
      result.assessment.relative_nose_protrusion, result.accepted ? "accepted" : "refused");
  const facefit::tools::HeadPose& truth = result.true_head;
  const facefit::tools::HeadPose& fitted = result.fitted_head;
  std::printf("      truth: yaw %.0f, pitch %.0f, roll %.0f, expressions %s\n", truth.yaw_degrees,
              truth.pitch_degrees, truth.roll_degrees, result.true_expressions.c_str());
  std::printf("      fitted: yaw %.0f, pitch %.0f, roll %.0f, expressions %s\n", fitted.yaw_degrees,
              fitted.pitch_degrees, fitted.roll_degrees, result.fitted_expressions.c_str());
}

void print_header(const Options& options) {
  std::printf(
      "model %s, %s camera, yaw within %.0f degrees, %s, %d frames per level, bounds %.3f (RMS) "
      "%.3f (miss) %.3f (nose)\n",
      options.model_path.c_str(), options.orthographic ? "scaled-orthographic" : "pinhole",
      kMaxYawDegrees,
      options.every_expression ? "each expression active with probability 0.15"
                               : "up to 3 expressions at once",
      options.frames, facefit::kMaxRelativeReprojectionRms, facefit::kMaxRelativeLandmarkMiss,
      facefit::kMinRelativeNoseProtrusion);
  std::printf("%-17s %6s %7s %17s %8s %8s %13s %14s %14s %14s\n", "noise", "frames", "upfront",
              "catastr/accepted", "good", "refused", "other/accepted", "worst good RMS",
              "worst good miss", "least good nose");
}

void print_row(const std::string& name, const Tally& tally) {
  std::printf("%-17s %6d %7d %8d/%-8d %8d %8d %6d/%-6d %14.4f %14.4f %14.4f%s\n", name.c_str(),
              tally.frames, tally.rejected_up_front, tally.catastrophic,
              tally.catastrophic_accepted, tally.good, tally.good_refused, tally.other,
              tally.other_accepted, tally.worst_good_rms, tally.worst_good_miss,
              tally.least_good_nose,
              tally.disagreements == 0 ? "" : "  DISAGREES WITH FIT_SingleRGB");
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    Survey survey(options, load_model(options.model_path));
    std::FILE* dump = nullptr;
    if (!options.dump_path.empty() &&
        (dump = std::fopen(options.dump_path.c_str(), "wb")) == nullptr) {
      throw std::runtime_error(options.dump_path + ": cannot open for writing");
    }
    print_header(options);
    Tally total;
    int disagreements = 0;
    std::vector<NoiseLevel> levels(std::begin(kNoiseLevels), std::end(kNoiseLevels));
    if (options.stray_point) {
      levels.insert(levels.end(), std::begin(kStrayPoints), std::end(kStrayPoints));
    }
    if (options.missing > 0) {
      levels.push_back(
          {"0.5px+" + std::to_string(options.missing) + " missing", 0.5, 0.0, options.missing});
    }
    for (const NoiseLevel& level : levels) {
      Tally tally;
      for (const FrameResult& result : survey.run(level)) {
        tally.add(result);
        total.add(result);
        if (options.list) {
          list_unusual_fit(level.name, result);
        }
        if (dump != nullptr && std::fwrite(&result.record, sizeof result.record, 1, dump) != 1) {
          throw std::runtime_error(options.dump_path + ": write failed");
        }
      }
      disagreements += tally.disagreements;
      print_row(level.name, tally);
      std::fflush(stdout);
    }
    print_row("all", total);
    if (dump != nullptr && std::fclose(dump) != 0) {
      throw std::runtime_error(options.dump_path + ": write failed");
    }
    return disagreements == 0 ? 0 : 1;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "facefit_acceptance_survey: %s\n", error.what());
    return 1;
  }
}
