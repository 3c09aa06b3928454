#include <exception>
#include <iostream>
#include <new>

#include <CLI/CLI.hpp>

#include "cli/command_error.h"
#include "cli/commands.h"
#include "cli/standard_output.h"
#include "cli/temporary_files.h"

namespace {

// The command's exit status; every failure has printed its one line on stderr.
int run_command(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "facefit: " << error.what() << " (see facefit --help)\n";
    return error.get_exit_code();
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
      "Fit facefit's face model to landmark frames, inspect model files, and make "
      "synthetic models and frames with a known answer.",
      "facefit"};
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
