#include <exception>
#include <iostream>
#include <new>

#include <CLI/CLI.hpp>

#include "cli/command_error.h"
#include "cli/commands.h"

int main(int argc, char** argv) {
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
