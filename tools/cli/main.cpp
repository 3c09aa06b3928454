#include <exception>
#include <iostream>
#include <new>

#include <CLI/CLI.hpp>

#include "cli/commands.h"

int main(int argc, char** argv) {
  CLI::App app{"Synthetic face models and frames with a known answer for facefit.", "facefit"};
  app.require_subcommand(1);
  facefit::cli::add_make_model_command(app);
  facefit::cli::add_synth_frame_command(app);
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& help) {
    return app.exit(help);
  } catch (const CLI::ParseError& error) {
    std::cerr << "facefit: " << error.what() << " (see facefit --help)\n";
    return error.get_exit_code();
  } catch (const std::bad_alloc&) {
    std::cerr << "facefit: out of memory\n";
    return 1;
  } catch (const std::exception& error) {
    std::cerr << "facefit: " << error.what() << '\n';
    return 1;
  }
  return 0;
}
