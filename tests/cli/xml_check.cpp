/*
 * Checks a text as XML in one forward pass and collects its start tags for the tests to look at.
 * parse_xml() hands the text to a Parser, whose cursor at_ moves from tag to tag while a stack of
 * open element names decides whether an end tag fits. The first problem ends the pass: the helpers
 * return false up the chain, and the message left in problem_ is copied into the returned
 * document.
 */
#include "xml_check.h"

#include <cctype>

namespace facefit::cli_test {
namespace {

bool is_name_char(char c) {
  // std::isalnum is undefined for negative values, which bytes above 127 have where char is
  // signed, hence the cast.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.' ||
         c == ':';
}

// Text or an attribute value: no '<', and every '&' starts a known entity or a character
// reference.
bool valid_character_data(const std::string& text, std::string& problem) {
  static const char* const kEntities[] = {"amp;", "lt;", "gt;", "quot;", "apos;"};
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') {
      problem = "'<' in character data";
      return false;
    }
    if (text[i] != '&') {
      continue;
    }
    // With '&' as the last character, i + 1 equals the size, a position compare() still accepts;
    // it then sees an empty string and nothing matches.
    bool known = text.compare(i + 1, 1, "#") == 0 && text.find(';', i) != std::string::npos;
    for (const char* entity : kEntities) {
      known = known || text.compare(i + 1, std::char_traits<char>::length(entity), entity) == 0;
    }
    if (!known) {
      problem = "bare '&' at offset " + std::to_string(i);
      return false;
    }
  }
  return true;
}

class Parser {
 public:
  explicit Parser(const std::string& text) : text_(text) {}

  XmlDocument parse() {
    XmlDocument document;
    document.well_formed = parse_document(document);
    document.problem = problem_;
    return document;
  }

 private:
  // Returns false so that callers can write `return fail(...)`; the offset is where the cursor
  // stands at that moment.
  bool fail(const std::string& problem) {
    problem_ = problem + " (offset " + std::to_string(at_) + ")";
    return false;
  }

  void skip_space() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_])) != 0) {
      ++at_;
    }
  }

  std::string name() {
    const std::size_t start = at_;
    while (at_ < text_.size() && is_name_char(text_[at_])) {
      ++at_;
    }
    return text_.substr(start, at_ - start);
  }

  bool parse_document(XmlDocument& document) {
    if (text_.compare(0, 5, "<?xml") != 0) {
      return fail("no XML declaration");
    }
    at_ = text_.find("?>");
    if (at_ == std::string::npos) {
      return fail("unterminated XML declaration");
    }
    at_ += 2;
    bool root_seen = false;
    std::vector<std::string> open;
    while (true) {
      const std::size_t tag = text_.find('<', at_);
      // The text between two tags: in "<a>hi</a>" the cursor stands after "<a>" and this takes
      // "hi". With no '<' left the count is npos, which takes the rest.
      const std::string text = text_.substr(at_, tag == std::string::npos ? tag : tag - at_);
      if (!valid_character_data(text, problem_)) {
        return false;
      }
      if (open.empty() && text.find_first_not_of(" \t\r\n") != std::string::npos) {
        return fail("text outside the root element");
      }
      if (tag == std::string::npos) {
        break;
      }
      at_ = tag + 1;
      if (text_.compare(at_, 3, "!--") == 0) {
        at_ = text_.find("-->", at_);
        if (at_ == std::string::npos) {
          return fail("unterminated comment");
        }
        at_ += 3;
        continue;
      }
      if (text_.compare(at_, 1, "/") == 0) {
        ++at_;
        const std::string closing = name();
        skip_space();
        if (open.empty() || open.back() != closing || text_.compare(at_, 1, ">") != 0) {
          return fail("end tag </" + closing + "> does not close the open element");
        }
        ++at_;
        open.pop_back();
        continue;
      }
      // Tested after the comment and end tag branches, so comments may still follow the root. The
      // flag is needed because the stack is empty both before the root and after it.
      if (open.empty() && root_seen) {
        return fail("a second root element");
      }
      XmlElement element;
      if (!parse_start_tag(element, open)) {
        return false;
      }
      root_seen = true;
      document.elements.push_back(element);
    }
    if (!open.empty()) {
      return fail("<" + open.back() + "> is never closed");
    }
    return root_seen || fail("no root element");
  }

  bool parse_start_tag(XmlElement& element, std::vector<std::string>& open) {
    element.name = name();
    if (element.name.empty()) {
      return fail("a tag without a name");
    }
    while (true) {
      skip_space();
      if (text_.compare(at_, 2, "/>") == 0) {
        // A self-closing element is not pushed on the stack, since no end tag will come to pop it.
        at_ += 2;
        return true;
      }
      if (text_.compare(at_, 1, ">") == 0) {
        ++at_;
        open.push_back(element.name);
        return true;
      }
      const std::string attribute = name();
      skip_space();
      if (attribute.empty() || text_.compare(at_, 1, "=") != 0) {
        return fail("malformed attribute in <" + element.name + ">");
      }
      ++at_;
      skip_space();
      // At the end of the text the quote becomes '\0', which the test below refuses before any
      // value is cut out.
      const char quote = at_ < text_.size() ? text_[at_] : '\0';
      const std::size_t end = text_.find(quote, at_ + 1);
      if ((quote != '"' && quote != '\'') || end == std::string::npos) {
        return fail("unquoted attribute " + attribute);
      }
      const std::string value = text_.substr(at_ + 1, end - at_ - 1);
      if (!valid_character_data(value, problem_)) {
        return false;
      }
      if (!element.attributes.emplace(attribute, value).second) {
        return fail("attribute " + attribute + " given twice");
      }
      at_ = end + 1;
    }
  }

  // Held by reference, so the caller's string must outlive the parser.
  const std::string& text_;
  std::size_t at_ = 0;
  std::string problem_;
};

}  // namespace

XmlDocument parse_xml(const std::string& text) {
  return Parser(text).parse();
}

}  // namespace facefit::cli_test
