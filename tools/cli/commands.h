#pragma once

#include <CLI/CLI.hpp>

// Each subcommand of the `facefit` command registers itself on the application; its options and
// what it does live in its own file.
namespace facefit::cli {

void add_make_model_command(CLI::App& app);
void add_synth_frame_command(CLI::App& app);

}  // namespace facefit::cli
