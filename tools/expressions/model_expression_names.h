#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// The names of a model's expression coefficients, carried in the model file after its last
// block, where every loader of the format stops reading (the library, `facefit inspect`, Python's
// read_model), so a file with names is still a model file to all of them:
//
//   8 bytes   "EXPNAMES"
//   int32     the number of names: the model's expression count
//   per name  int32 length (0..63), then that many bytes: a letter, then letters, digits and
//             underscores; length 0 for a column without a name. Names are unique, and none
//             is "expression_<number>", the name reports give an unnamed column.
//
// Whatever follows is ignored. A file whose bytes after the last block do not start with the tag
// has no names.
namespace facefit::tools {

constexpr char kExpressionNamesTag[] = "EXPNAMES";  // the 8 characters, without the NUL
constexpr std::size_t kExpressionNamesTagLength = 8;
constexpr std::size_t kMaxExpressionNameLength = 63;

// A letter, then letters, digits and underscores, at most kMaxExpressionNameLength of them, and
// not "expression_<number>", which reports call a column without a name.
bool is_expression_name(const std::string& name);

// The bytes to append to a model file. Every name must be an expression name or empty, and the
// non-empty ones unique; throws std::invalid_argument otherwise.
std::vector<std::uint8_t> encode_expression_names(const std::vector<std::string>& names);

// What follows a model's last block, read as expression names.
struct StoredExpressionNames {
  std::vector<std::string> names;     // one per expression column, "" for an unnamed one; empty
                                      // when the file carries no names
  std::optional<std::string> damage;  // set when the tag is there but what follows is not names
};

// Reads from `file`, positioned right after the model's last block (where load_face_model
// leaves it), at most what names for `expression_count` columns can take: a file with the tag
// and then a wrong count, a bad length, a name that breaks the rule, a duplicate or too few bytes
// is reported as damaged, not read further.
StoredExpressionNames read_expression_names(std::FILE* file, std::int32_t expression_count);

// The names reports give the model's expression columns, in column order: the stored name, or
// "expression_<j>" for a column the file does not name.
std::vector<std::string> expression_column_names(const std::vector<std::string>& stored,
                                                 std::int32_t expression_count);

}  // namespace facefit::tools
