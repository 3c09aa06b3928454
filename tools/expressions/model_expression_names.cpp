/*
 * Writes and reads the block of expression names that trails a model file. The encoder and the
 * reader apply the same is_expression_name and uniqueness rules, so encoded names read back when
 * the expression count matches. Reading ends in one of three ways: no tag and therefore no names,
 * a full list, or a damage message with an empty list. expression_column_names then turns a stored
 * list, even an empty one, into a label for each column.
 */
#include "expressions/model_expression_names.h"

#include <cctype>
#include <cstring>
#include <set>
#include <stdexcept>

namespace facefit::tools {
namespace {

// sizeof counts the closing NUL as well, hence the + 1. The encoder copies and the reader compares
// exactly kExpressionNamesTagLength bytes.
static_assert(sizeof(kExpressionNamesTag) == kExpressionNamesTagLength + 1);

// Writes the lowest byte first whatever the host's byte order: 258 becomes 2, 1, 0, 0.
void append_int32(std::vector<std::uint8_t>& bytes, std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  for (int shift = 0; shift < 32; shift += 8) {
    bytes.push_back(static_cast<std::uint8_t>(bits >> shift));
  }
}

bool read_int32(std::FILE* file, std::int32_t& value) {
  std::uint8_t bytes[4];
  if (std::fread(bytes, 1, 4, file) != 4) {
    return false;
  }
  // The top byte is widened to unsigned before its shift, since a byte of 128 or more moved up by
  // 24 would not fit in a signed int.
  const std::uint32_t bits =
      bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
  value = static_cast<std::int32_t>(bits);
  return true;
}

// Starts from a fresh result, so names read before the damage was found never reach the caller.
StoredExpressionNames damaged(const std::string& reason) {
  StoredExpressionNames stored;
  stored.damage = reason;
  return stored;
}

// "expression_<j>" is what reports call column j when the file does not name it.
bool is_fallback_name(const std::string& name) {
  const std::string prefix = "expression_";
  return name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
         name.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

}  // namespace

bool is_expression_name(const std::string& name) {
  // Emptiness is tested before front() is read, and the cast is needed because isalpha is
  // undefined for negative char values.
  if (name.empty() || name.size() > kMaxExpressionNameLength ||
      !std::isalpha(static_cast<unsigned char>(name.front())) || is_fallback_name(name)) {
    return false;
  }
  for (const char c : name) {
    // isalnum follows the C locale, which may accept bytes above 127; the extra test limits names
    // to ASCII in any locale.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_') ||
        static_cast<unsigned char>(c) > 127) {
      return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> encode_expression_names(const std::vector<std::string>& names) {
  std::set<std::string> seen;
  std::vector<std::uint8_t> bytes(kExpressionNamesTag,
                                  kExpressionNamesTag + kExpressionNamesTagLength);
  append_int32(bytes, static_cast<std::int32_t>(names.size()));
  for (const std::string& name : names) {
    // Empty names skip both checks, so several columns may stay unnamed.
    if (!name.empty() && (!is_expression_name(name) || !seen.insert(name).second)) {
      throw std::invalid_argument("\"" + name + "\" is not a unique expression name");
    }
    append_int32(bytes, static_cast<std::int32_t>(name.size()));
    bytes.insert(bytes.end(), name.begin(), name.end());
  }
  return bytes;
}

StoredExpressionNames read_expression_names(std::FILE* file, std::int32_t expression_count) {
  char tag[kExpressionNamesTagLength];
  // A file that ends right here is an ordinary model without names, so a short read is not
  // reported as damage.
  if (std::fread(tag, 1, sizeof tag, file) != sizeof tag ||
      std::memcmp(tag, kExpressionNamesTag, sizeof tag) != 0) {
    return {};
  }
  std::int32_t count = 0;
  if (!read_int32(file, count)) {
    return damaged("the file ends inside the expression names");
  }
  // Checked before the loop, so that a count taken from the file never sets the number of rounds
  // unless it agrees with the model.
  if (count != expression_count) {
    return damaged("it names " + std::to_string(count) + " expressions, the model has " +
                   std::to_string(expression_count));
  }
  StoredExpressionNames stored;
  std::set<std::string> seen;
  for (std::int32_t column = 0; column < count; ++column) {
    std::int32_t length = 0;
    if (!read_int32(file, length)) {
      return damaged("the file ends inside the expression names");
    }
    // The length has to be checked before it sizes the string: a negative value would convert to a
    // huge size.
    if (length < 0 || length > static_cast<std::int32_t>(kMaxExpressionNameLength)) {
      return damaged("expression " + std::to_string(column) + "'s name is " +
                     std::to_string(length) + " bytes long, outside 0.." +
                     std::to_string(kMaxExpressionNameLength));
    }
    std::string name(static_cast<std::size_t>(length), '\0');
    if (length > 0 && std::fread(name.data(), 1, name.size(), file) != name.size()) {
      return damaged("the file ends inside the expression names");
    }
    if (length > 0 && !is_expression_name(name)) {
      return damaged("expression " + std::to_string(column) +
                     "'s name is not a letter followed by letters, digits and underscores");
    }
    if (length > 0 && !seen.insert(name).second) {
      return damaged("two expressions are named \"" + name + "\"");
    }
    // Empty names are stored too, which keeps the index in names equal to the column.
    stored.names.push_back(std::move(name));
  }
  return stored;
}

// Stored names {"smile", ""} and a count of 3 give smile, expression_1, expression_2. Names that
// passed is_expression_name cannot clash with the generated ones.
std::vector<std::string> expression_column_names(const std::vector<std::string>& stored,
                                                 std::int32_t expression_count) {
  std::vector<std::string> names;
  for (std::int32_t column = 0; column < expression_count; ++column) {
    const auto index = static_cast<std::size_t>(column);
    names.push_back(index < stored.size() && !stored[index].empty()
                        ? stored[index]
                        : "expression_" + std::to_string(column));
  }
  return names;
}

}  // namespace facefit::tools
