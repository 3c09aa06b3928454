#pragma once

#include <string>

namespace facefit::cli {

// Standard output, checked: a full disk, /dev/full or a closed descriptor is an error the command
// reports, never a silent loss. Both throw CommandError "stdout: write failed: <reason>".
void write_stdout(const std::string& text);
void flush_stdout();

// Writes `text` and flushes it with the signals that end the command held off until it is out,
// so a batch ended by Ctrl-C leaves standard output at the end of a whole record, and every
// record before it delivered.
void write_stdout_record(const std::string& text);

}  // namespace facefit::cli
