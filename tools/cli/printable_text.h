#pragma once

#include <string>

namespace facefit::cli {

// A file name as the command prints it, in messages, in JSON and in pictures: valid UTF-8 stays as
// it is, while each byte that is not part of a valid UTF-8 sequence, and each control character,
// becomes "\xHH" (a Latin-1 "café.json" prints as "caf\xe9.json"). Linux file names are any bytes
// but JSON and XML text must be UTF-8, and a message must stay on one line.
std::string printable_text(const std::string& bytes);

}  // namespace facefit::cli
