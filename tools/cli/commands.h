#pragma once

#include <string>

#include <CLI/CLI.hpp>

// Each subcommand of the `facefit` command registers itself on the application; its options and
// what it does live in its own file.
namespace facefit::cli {

void add_make_model_command(CLI::App& app);
void add_synth_frame_command(CLI::App& app);
void add_fit_command(CLI::App& app);
void add_inspect_command(CLI::App& app);
// Built with FACEFIT_BUILD_PHOTO only.
void add_photo_command(CLI::App& app);
void add_video_command(CLI::App& app);
// Only in builds with the eos importer (FACEFIT_BUILD_IMPORT).
void add_import_eos_command(CLI::App& app);
// `program` is how the command was invoked, for the command lines the demo prints.
void add_demo_command(CLI::App& app, const std::string& program);

}  // namespace facefit::cli
