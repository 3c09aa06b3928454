#include <exception>
#include <iostream>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/standard_output.h"
#include "cli/temporary_files.h"
#include "facefit.h"
#include "models/default_model.h"

namespace {

// Subcommands that only some builds have, and the option that builds them.
struct OptionalSubcommand {
  const char* name;
  const char* build_option;
};
constexpr OptionalSubcommand kOptionalSubcommands[] = {
    {"photo", "-DFACEFIT_BUILD_PHOTO=ON"},
    {"video", "-DFACEFIT_BUILD_PHOTO=ON"},
    {"import-eos", "-DFACEFIT_BUILD_IMPORT=ON"},
};

// "facefit 0.1.0", then the model photo, video and fit --ibug68 use when --model is absent.
std::string version_text() {
  std::string text = "facefit " + std::to_string(FACEFIT_VERSION_MAJOR) + "." +
                     std::to_string(FACEFIT_VERSION_MINOR) + "." +
                     std::to_string(FACEFIT_VERSION_PATCH) + "\ndefault model: ";
  const facefit::tools::DefaultModelSearch search =
      facefit::tools::find_default_model(facefit::tools::FacefitProgram::command);
  return text + (search.found ? *search.found : "none installed");
}

// The message for a first word that names no subcommand of this build; CLI11 itself would only
// say that a subcommand is required, or that the word was not expected.
std::optional<std::string> unknown_subcommand(const CLI::App& app, int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    return std::nullopt;
  }
  const std::string word = argv[1];
  std::string known;
  for (const CLI::App* subcommand : app.get_subcommands({})) {
    if (subcommand->get_name() == word) {
      return std::nullopt;
    }
    known += (known.empty() ? "" : ", ") + subcommand->get_name();
  }
  std::string message = "unknown subcommand '" + word + "'";
  for (const OptionalSubcommand& optional : kOptionalSubcommands) {
    if (word == optional.name) {
      message += " (this facefit is built without it: configure with " +
                 std::string(optional.build_option) + ")";
    }
  }
  return message + "; the subcommands are " + known;
}

// The command's exit status; every failure has printed its one line on stderr.
int run_command(CLI::App& app, int argc, char** argv) {
  if (const std::optional<std::string> unknown = unknown_subcommand(app, argc, argv)) {
    std::cerr << "facefit: " << *unknown << " (see facefit --help)\n";
    return facefit::cli::kUsageExitStatus;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help_or_version) {
    return app.exit(help_or_version);
  } catch (const CLI::ParseError& error) {
    std::cerr << "facefit: " << error.what() << " (see facefit --help)\n";
    return facefit::cli::kUsageExitStatus;
  } catch (const facefit::cli::CommandError& error) {
    std::cerr << "facefit: " << error.what() << '\n';
    return error.exit_status();
  } catch (const std::bad_alloc&) {
    std::cerr << "facefit: out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "facefit: " << error.what() << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  facefit::cli::remove_temporaries_on_signals();
  CLI::App app{
      "Fit facefit's face model to landmark frames and to the faces in pictures and videos, "
      "inspect model files, and make synthetic models and frames with a known answer.",
      "facefit"};
  app.set_version_flag("--version", version_text, "Print the version and the default model");
  app.require_subcommand(1);
  facefit::cli::add_fit_command(app);
  facefit::cli::add_inspect_command(app);
  facefit::cli::add_demo_command(app, argc > 0 ? argv[0] : "facefit");
  facefit::cli::add_make_model_command(app);
  facefit::cli::add_synth_frame_command(app);
#ifdef FACEFIT_HAVE_PHOTO
  facefit::cli::add_photo_command(app);
  facefit::cli::add_video_command(app);
#endif
#ifdef FACEFIT_HAVE_IMPORT
  facefit::cli::add_import_eos_command(app);
#endif
  int status = run_command(app, argc, argv);
  // What the command printed last may still be buffered; losing it is a failure too. A command
  // that failed already has said why, in its one line.
  try {
    facefit::cli::flush_stdout();
  } catch (const facefit::cli::CommandError& error) {
    if (status == 0) {
      std::cerr << "facefit: " << error.what() << '\n';
      status = 1;
    }
  }
  return status;
}
