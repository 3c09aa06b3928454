#pragma once

#include <string>

namespace facefit::cli {

// Standard output, checked: a full disk, /dev/full or a closed descriptor is an error the command
// reports, never a silent loss. Both throw CommandError "stdout: write failed: <reason>".
void write_stdout(const std::string& text);
void flush_stdout();

}  // namespace facefit::cli
